// The simulated board as a child process of the test: mapped as COM1 in the
// test's private device map, reset and stopped through its stdin, and read
// back through its summary and flash image.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/ChildProcess.h"

class SimulatedBoard {
public:
    // Files go to `folder`; the map entry lands under `configHome`.
    SimulatedBoard(const std::filesystem::path& folder, const std::filesystem::path& configHome);

    // Starts the board and waits until it has mapped itself; the pty path,
    // or an empty text if it did not come up.
    std::string Start(const std::vector<std::string>& extraArgs = {});
    bool Reset();
    // One of the board's control lines ("unplug", "plug", "replug", ...).
    bool Command(const std::string& line);
    // Ends the board through the end of its stdin; its exit status. It stops
    // at once: bytes the tool wrote may still be on their way through the
    // kernel, unseen by the board's poll, and are never read. A test that
    // wants the whole image taken waits for the board's completion line.
    std::optional<int> Quit();

    // Valid once the board has quit (written atomically while it runs).
    std::map<std::string, std::string> Summary() const;
    std::string FlashImage() const;

private:
    std::filesystem::path summary_;
    std::filesystem::path flash_;
    std::filesystem::path configHome_;
    std::unique_ptr<tooltest::ChildProcess> process_;
};

std::string ReadWholeFile(const std::filesystem::path& path);
