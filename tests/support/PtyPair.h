// A pseudo-terminal standing in for the cable: the tool opens the slave
// through the device map, the test plays the board on the master.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <QTemporaryDir>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string& slavePath() const { return slave_; }

    // Writes all of `bytes` to the master (the board talking).
    bool Write(const std::string& bytes);
    // Reads what is there now, without waiting.
    std::string ReadAvailable();
    void CloseMaster();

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

private:
    QTemporaryDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};
