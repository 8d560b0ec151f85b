// orba-flash as the benchmarks start it: its stdout and stderr on pipes,
// read line by line; its processor time and peak memory once reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace bench {

// Owns one child process and the read ends of its two pipes. The owner alternates Wait and Lines
// while the child runs, and calls Reap for the exit status; CPU time and peak memory stay 0 until
// Reap has succeeded.
class FlashProcess {
public:
    // In `cwd`, with `configHome` as XDG_CONFIG_HOME (the device map).
    FlashProcess(const std::vector<std::string>& args, const std::filesystem::path& configHome,
                 const std::filesystem::path& cwd) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 leaves close-on-exec off on the new descriptors, so stdout and stderr survive
            // execv while the original pipe ends close.
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            std::vector<char*> argv;
            const std::string program = tooltest::ToolPath("../flash/orba-flash");
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached only if execv failed. _exit keeps the forked copy from running the parent's
            // exit handlers or flushing its buffered output.
            _exit(127);
        }
        // With the parent's write ends closed, the pipes can reach end of file once the child's
        // side is gone.
        close(out[1]);
        close(err[1]);
        // Non-blocking reads let Lines return when the pipes are empty instead of waiting for the
        // child.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        fcntl(err[0], F_SETFL, O_NONBLOCK);
        out_ = out[0];
        err_ = err[0];
    }
    ~FlashProcess() {
        // A reaped pid may already belong to another process, so only an unreaped child is killed;
        // the blocking Reap then leaves no zombie.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            Reap(true);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    FlashProcess(const FlashProcess&) = delete;
    FlashProcess& operator=(const FlashProcess&) = delete;

    // Reads what is there; the lines that completed, from either stream.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        // Stdout is drained before stderr, so the result doesn't show the order between the
        // streams. Reading "ab\ncd" returns "ab" and keeps "cd" until its newline arrives; a final
        // line without one is not returned.
        for (auto [fd, buffer] : {std::pair{out_, &outText_}, std::pair{err_, &errText_}}) {
            char chunk[4096];
            ssize_t got;
            while (fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0) buffer->append(chunk, std::size_t(got));
            std::size_t end;
            while ((end = buffer->find('\n')) != std::string::npos) {
                lines.push_back(buffer->substr(0, end));
                buffer->erase(0, end + 1);
            }
        }
        return lines;
    }
    // Waits for input on either stream, `ms` at most.
    void Wait(int ms) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        // A closed pipe polls as hung up, so after the child exits this returns at once rather
        // than after ms.
        poll(p, 2, ms);
    }
    bool Reap(bool block) {
        // A child can be waited for only once, so later calls answer from the stored status.
        if (status_) return true;
        int status = 0;
        rusage usage{};
        // Without block, wait4 returns 0 while the child still runs, which gives false here.
        if (wait4(pid_, &status, block ? 0 : WNOHANG, &usage) != pid_) return false;
        // Death by signal is reported as shells do: SIGKILL, 9, becomes 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // User and system time together: 1 s plus 500000 microseconds gives 1.5.
        cpu_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        maxRssKiB_ = usage.ru_maxrss;
        return true;
    }
    pid_t pid() const { return pid_; }
    std::optional<int> status() const { return status_; }
    double cpu() const { return cpu_; }
    long maxRssKiB() const { return maxRssKiB_; }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
    std::optional<int> status_;
    double cpu_ = 0;
    long maxRssKiB_ = 0;
};

}  // namespace bench
