// The browser hand-over: a grandchild process runs the browser, so nobody waits for it.
#include "io/browser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// The parent learns the outcome from two sources: the child's exit status tells whether the second
// fork worked, and the pipe tells whether exec did.
bool openInBrowser(const std::string& page)
{
    std::string program = "xdg-open";
    if (const char* browser = std::getenv("BROWSER"); browser != nullptr && browser[0] != '\0') {
        program = browser;
        // "a:b" gives "a"; without a colon, find returns npos and the whole text stays. ":b" gives
        // an empty name, refused below.
        program = program.substr(0, program.find(':'));
    }
    if (program.empty())
        return false;

    // The grandchild runs the browser so nobody waits for it; a close-on-exec pipe tells whether exec worked.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        // The child exits right after this fork, so the waitpid below returns quickly and the
        // orphaned grandchild is never this process's to reap.
        const pid_t runner = ::fork();
        if (runner == 0) {
            ::setsid();
            const int quiet = ::open("/dev/null", O_RDWR);
            if (quiet >= 0) {
                ::dup2(quiet, 0);
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            char* argv[] = {program.data(), const_cast<char*>(page.c_str()), nullptr};
            ::execvp(argv[0], argv);
            // Reached only when execvp failed, since on success it does not return.
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(runner < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    // End of file comes only once every write end is closed, hence the parent's own close above. A
    // successful exec gives got == 0; a failed one delivers the errno bytes.
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}
