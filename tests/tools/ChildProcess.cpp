/*
 * Starts a program with its stdin and stdout on pipes and lets a test talk to it line by line
 * without hanging. Reading waits in poll and waiting for the exit polls waitpid, both against a
 * deadline. pid_, the two descriptors and reaped_ record what is still held, and the destructor
 * releases it.
 */
#include "tests/tools/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/WaitUntil.h"

// POSIX leaves this declaration to the program; passing it on gives the child the test's
// environment.
extern char** environ;

namespace tooltest {

std::string ToolPath(const std::string& name) {
    const char* dir = std::getenv("ORBA_TOOLS_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

namespace {

// Never negative, because poll takes a negative time-out as "wait for ever".
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited the write end
    // of its own stdin, it would never see the end of input. The dup2 copies lose the flag and
    // stay open.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Failure comes back as the return value, and pid_ is then unspecified, so it is set to -1 for
    // started().
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With out[1] still open here, ReadLine would never see the end of the child's output.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    CloseStdin();
    if (stdout_ >= 0) close(stdout_);
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (started() && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> ChildProcess::ReadLine(Clock::duration within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        // The buffer comes first: one read may have brought several lines, and poll would not
        // report those again.
        const auto end = stdoutBuffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = stdoutBuffer_.substr(0, end);
            stdoutBuffer_.erase(0, end + 1);
            return line;
        }
        pollfd fd{stdout_, POLLIN, 0};
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
        char buffer[256];
        const ssize_t got = read(stdout_, buffer, sizeof buffer);
        // At the end of output an unfinished line stays in the buffer and is not returned. A
        // failed read falls through to another poll, bounded by the deadline.
        if (got == 0) return std::nullopt;
        if (got > 0) stdoutBuffer_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool ChildProcess::WriteStdin(const std::string& text) {
    if (stdin_ < 0) return false;
    return write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    // Makes a second call harmless, as the destructor closes again after a test did.
    stdin_ = -1;
}

std::optional<int> ChildProcess::Wait(Clock::duration within) {
    if (!started()) return std::nullopt;
    std::optional<int> exit;
    bool lost = false;
    // No portable way to wait on a child with a time-out; poll briefly.
    testsupport::WaitUntil(
        [&] {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                reaped_ = true;
                // A death by signal maps as in a shell: SIGKILL, 9, gives 137.
                exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Ends the wait early when there is no child left to wait for, as in a second call
            // after a success.
            lost = done < 0 && errno != EINTR;
            return exit || lost;
        },
        std::chrono::ceil<std::chrono::milliseconds>(within), std::chrono::milliseconds(5));
    return exit;
}

std::optional<int> RunToEnd(const std::string& program, const std::vector<std::string>& args,
                            Clock::duration within) {
    ChildProcess child(program, args);
    // A program that reads stdin meets its end at once. One that outlasts the limit is killed by
    // the destructor.
    child.CloseStdin();
    return child.Wait(within);
}

}  // namespace tooltest
