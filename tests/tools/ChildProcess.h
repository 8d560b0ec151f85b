// A tool program run by a test: stdin and stdout on pipes, every wait
// bounded by a deadline, the child killed and reaped if the test ends early.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

using Clock = std::chrono::steady_clock;

// The folder of the built tools, from ORBA_TOOLS_DIR.
std::string ToolPath(const std::string& name);

class ChildProcess {
public:
    // Starts `program` with `args`; started() says whether it worked.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // One line of stdout without its newline, or nothing by the deadline.
    std::optional<std::string> ReadLine(Clock::duration within);
    bool WriteStdin(const std::string& text);
    void CloseStdin();
    // The exit status, or nothing if it did not end in time.
    std::optional<int> Wait(Clock::duration within);

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string stdoutBuffer_;
    bool reaped_ = false;
};

// Runs a program to its end (bounded); its exit status or nothing.
std::optional<int> RunToEnd(const std::string& program, const std::vector<std::string>& args,
                            Clock::duration within = std::chrono::seconds(60));

}  // namespace tooltest
