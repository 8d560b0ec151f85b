// The real port server of board farms (ser2net) as the tests' child: a YAML
// of its own exporting each board's device-map link on free ports of
// 127.0.0.1, once as RFC 2217 and once raw, started and stopped at will on
// the same ports. No test framework: the benchmarks use it too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <deque>

namespace nettest {

class PortServer {
public:
    struct Export {
        std::filesystem::path device;  // the board's map link, opened at each connection
        int rfc2217Port = 0;
        int rawPort = 0;
        std::string RfcUrl() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port); }
        std::string RawUrl() const { return "tcp://127.0.0.1:" + std::to_string(rawPort); }
    };

    // Its files (the YAML, its log) go to `folder`. `lineSettings` is what
    // the server puts on a device when a client connects.
    explicit PortServer(std::filesystem::path folder, std::string lineSettings = "57600n81");
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Adds a board before the first Start; its ports are picked then.
    const Export& Add(const std::filesystem::path& device);
    const Export& Exported(std::size_t i) const { return exports_.at(i); }
    // Starts the server and waits until all its ports listen, its own
    // sockets there (ports another program took first are picked again).
    bool Start(std::chrono::milliseconds within = std::chrono::seconds(20));
    // Ends it (SIGTERM) and waits until it has gone and its ports are free.
    bool Stop(std::chrono::milliseconds within = std::chrono::seconds(20));
    bool Running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string Log() const;

private:
    void WriteConfig() const;
    // One start on the ports as they are; `taken` when another program
    // listens on one of them.
    bool Launch(std::chrono::milliseconds within, bool& taken);

    std::filesystem::path folder_;
    std::string lineSettings_;
    std::deque<Export> exports_;  // references handed out stay valid
    pid_t pid_ = -1;
};

// Whether a TCP socket listens on 127.0.0.1:`port` (read from
// /proc/net/tcp, so nothing connects: a connection would open a device).
bool Listening(int port);
// The inode of the socket listening there, if one does.
std::optional<unsigned long> ListeningSocket(int port);

}  // namespace nettest
