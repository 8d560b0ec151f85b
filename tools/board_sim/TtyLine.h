// The board's end of a cable that already exists: a tty such as a UART or a
// USB adapter's node, opened and set raw at 57600 8N1 without flow control,
// modem lines ignored (a null-modem cable carries none). Unlike a
// pseudo-terminal, nothing is created: closing lets go of the line, which
// stays where it was.
#pragma once

#include <string>

namespace sim {

class TtyLine {
public:
    // Opens `path`; on failure fd() is -1 and error() says why.
    explicit TtyLine(std::string path);
    ~TtyLine();
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }  // non-blocking
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    bool Open();
    void Close();

    int fd_ = -1;
    std::string path_;
    std::string error_;
};

}  // namespace sim
