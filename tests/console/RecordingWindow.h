// A face for the console core that writes down what it was asked to show,
// in order, keeps the memo's lines, and lets a test act while a message box
// is "open" (as a modal box's event loop would, by polling the port).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/WindowFace.h"
#include "platform/fake/FakeServices.h"

namespace consoletest {

class RecordingWindow : public console::WindowFace {
public:
    explicit RecordingWindow(platform::FakeServices& fake) : fake_(fake) {}

    std::vector<std::string> log;    // "status ...", "dialog ... (beeps N)", "start off", ...
    std::vector<std::string> memo;   // the console's lines, raw
    std::function<void(const std::string& text)> whileDialogOpen;
    int repaints = 0;
    bool lineLimit = true;
    long long steps = 0;
    // What the core says of its state: "armed", "disarmed", "capture on",
    // "capture off"; the progress as (sent, total).
    std::vector<std::string> states;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    void ShowLine(std::string_view line) override { memo.emplace_back(line); }
    void RepaintConsole() override { ++repaints; }
    bool HasLineLimit() override { return lineLimit; }
    int ConsoleLineCount() override { return static_cast<int>(memo.size()); }
    void ClearConsole() override {
        memo.clear();
        log.push_back("clear");
    }
    void SetStatus(std::string_view text) override { log.push_back("status " + std::string(text)); }
    void ShowInformation(std::string_view text) override {
        log.push_back("dialog " + std::string(text) + " (beeps " + std::to_string(fake_.beeps) + ")");
        if (whileDialogOpen) whileDialogOpen(std::string(text));
    }
    void StepProgress() override { ++steps; }
    void ShowProgress(std::uint64_t sent, std::uint64_t total) override { progress.emplace_back(sent, total); }
    void ArmedChanged(bool armed) override { states.push_back(armed ? "armed" : "disarmed"); }
    void CaptureChanged(bool on) override { states.push_back(on ? "capture on" : "capture off"); }
    void EnableStart(bool enabled) override { log.push_back(enabled ? "start on" : "start off"); }
    void EnableOpenFile(bool enabled) override { log.push_back(enabled ? "open file on" : "open file off"); }
    void FocusConsole() override { log.push_back("focus"); }
    void CloseWindow() override { log.push_back("close"); }

    std::vector<std::string> TakeLog() {
        std::vector<std::string> out = std::move(log);
        log.clear();
        return out;
    }

private:
    platform::FakeServices& fake_;
};

}  // namespace consoletest
