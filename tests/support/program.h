// Runs the built prismatoria program for end-to-end tests and captures what it prints.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;  // the exit status, -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// The text in single quotes for the shell, with inner quotes escaped.
std::string quoted(const std::string& text);

std::string readText(const std::filesystem::path& path);

// Runs build/bin/prismatoria with args and no standard input, from cwd when given; standard output and
// error pass through files in scratch, which are removed again.
RunResult runPrismatoria(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                         const std::string& cwd = {});

}  // namespace testsupport
