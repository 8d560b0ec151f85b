// A pseudo-terminal standing in for the cable: the tool opens the slave
// through the device map, the test plays the board on the master.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QTemporaryDir>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    // A new pair whose slave has the path of a pair that has gone: the
    // kernel gives the lowest free number, so the old one comes back unless
    // another process took it meanwhile (then null).
    static std::unique_ptr<PtyPair> WithPath(const std::string& slavePath);
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // How many bytes the slave side takes, one write a byte as the tool
    // sends, while nobody reads the master: how far a tool can run ahead of a
    // board that reads late. The kernel keeps them out of the slave's output
    // queue count, so the tool cannot see them (0 if no pair could be made).
    static std::size_t SlaveCapacity();

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string& slavePath() const { return slave_; }

    // Writes all of `bytes` to the master (the board talking).
    bool Write(const std::string& bytes);
    // Reads what is there now, without waiting.
    std::string ReadAvailable();
    // The far end goes. Map entries that name this pair are first pointed
    // at nothing, as the simulated board does, so a port that keeps looking
    // for its device never finds the next terminal to get this number.
    void CloseMaster();
    // The far end goes, and the map entries that name this pair stay: a port
    // that keeps looking finds whatever gets this number next.
    void CloseMasterLeavingMap();

private:
    int master_ = -1;
    std::string slave_;
};

// Points XDG_CONFIG_HOME at a private folder for the guard's lifetime, so
// COMn can be mapped without touching the user's own map.
class PrivateDeviceMap {
public:
    PrivateDeviceMap();
    ~PrivateDeviceMap();
    // Maps COMn to `target` (which may not exist).
    void Map(int n, const std::filesystem::path& target);
    void Unmap(int n);
    // Points every entry, of every map alive, that names `target` at a
    // missing file instead.
    static void Forget(const std::filesystem::path& target);

private:
    QTemporaryDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};
