// The log a user names (--log FILE): appended to across runs, a line at a
// time, each flushed as it is written, so a crash or a pulled cable loses
// nothing that was shown. A log that cannot be written is given up once,
// with the reason, and the console goes on without it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

class LogFile {
public:
    // Opens `path` to append to; Problem() says why it could not.
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // One line, ended and flushed. The first failure gives up the log and
    // returns the text that says so; later lines are not written.
    std::optional<std::string> Line(std::string_view text);
    // Why the log could not be opened, or nothing.
    std::optional<std::string> OpenProblem() const { return openProblem_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::optional<std::string> openProblem_;
};

}  // namespace terminal
