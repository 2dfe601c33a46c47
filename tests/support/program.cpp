// Runs the built prismatoria program for end-to-end tests.
#include "tests/support/program.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

// Builds a shell command from quoted words, runs it and collects the exit status and both output
// streams. quoted closes the quotes around an inner one, so it's becomes 'it'\''s'. runPrismatoria
// reads the capture files before removing them.
std::string quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runPrismatoria(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                         const std::string& cwd)
{
    const std::filesystem::path out = scratch / "stdout.txt";
    const std::filesystem::path err = scratch / "stderr.txt";
    // The redirections are resolved after the cd, so scratch must be an absolute path when cwd is
    // given.
    std::string command = cwd.empty() ? "" : "cd " + quoted(cwd) + " && ";
    command += quoted(std::string(PRISMATORIA_BINARY_DIR) + "/bin/prismatoria");
    for (const std::string& a : args)
        command += " " + quoted(a);
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    RunResult r;
    // Death by a signal has no exit code and gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readText(out);
    r.err = readText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace testsupport
