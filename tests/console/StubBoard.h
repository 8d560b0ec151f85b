// The program part a board session serves, for tests: it keeps what it is
// told (the console lines, the chunks as they came, the port's notices and
// losses) and answers the download engine as nobody would.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/BoardSession.h"
#include "download/Face.h"
#include "download/MonitorDialogue.h"

namespace consoletest {

struct StubBoard final : download::Face, console::SessionEvents {
    void ConsoleLine(const std::string& line) override { lines.push_back(line); }
    bool Send(std::uint8_t) override { return false; }
    void PurgeQueues() override {}
    void SetStatus(std::string_view) override {}
    void Beep() override {}
    bool ShowDialog(download::Dialog, std::string_view) override { return true; }
    void StepProgress() override {}
    download::ImageLoad LoadImage() override { return {}; }

    // Kept from the engine when `keepFromEngine` holds.
    void Received(std::string_view chunk, const std::function<void()>& toEngine) override {
        chunks.append(chunk);
        if (!keepFromEngine) toEngine();
    }
    void PortLost() override { ++losses; }
    void PortNotice(std::string_view line) override { notices.emplace_back(line); }

    bool keepFromEngine = false;
    std::string chunks;
    std::vector<std::string> lines, notices;
    int losses = 0;
};

// A session with its own engine and stub, as a program part holds one.
struct StubbedSession {
    StubBoard board;
    download::MonitorDialogue engine{board};
    console::BoardSession session{engine, board};
};

}  // namespace consoletest
