// The window over the fake device, with what the download tests look at:
// the bytes sent and the purges made, in the order they happened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QLabel>
#include <QPushButton>

#include "window-qt/ProgressBar.h"
#include "tests/window-qt/FormFixture.h"

class DownloadFixture : public FormFixture {
protected:
    static constexpr const char* kImageName = "os.hex.tmp";
    // What happened on the port: runs of sent bytes, with purges between.
    using Trace = std::vector<std::string>;
    static inline const std::string kPurge = "<purge>";

    void SetUp() override {
        FormFixture::SetUp();
        CreateForm();
        txSeen_ = Com1().tx.size();
        fake.onCall = [this](const std::string& name) { Observe(name); };
    }
    void TearDown() override {
        fake.onCall = nullptr;
        FormFixture::TearDown();
    }

    void Arm() { form->ConnectClick(form->Connect); }
    void WriteImage(std::string_view bytes) { WriteWorkFile(kImageName, bytes); }

    // What happened since the last call: each run of bytes sent between
    // purges as one entry, each purge as kPurge.
    Trace TakeTrace() {
        CatchUp();
        Trace out = std::move(trace_);
        trace_.clear();
        runOpen_ = false;
        return out;
    }

    // From the moment the device has taken `bytes` bytes in all (counted
    // from now) it takes no more, and the clock runs on so that the driver's
    // no-progress limit runs out.
    void StallAfter(std::size_t bytes) {
        stallAt_ = Com1().tx.size() + bytes;
        if (bytes == 0) Stall();
    }

    QString Status() const { return form->lblMessage->text(); }
    long long BarSteps() const { return form->pBar1->StepCount(); }

    // Whether this process holds the image file open.
    static bool ImageFileOpen() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(entry.path(), linkError);
            if (!linkError && target.filename() == kImageName) return true;
        }
        return false;
    }

private:
    void Observe(const std::string& name) {
        CatchUp();
        if (name == "PurgeComm") {
            trace_.push_back(kPurge);
            runOpen_ = false;
        }
        if (stallAt_ && Com1().tx.size() >= *stallAt_) Stall();
    }
    void CatchUp() {
        const auto& tx = Com1().tx;
        for (; txSeen_ < tx.size(); ++txSeen_) {
            if (!runOpen_) trace_.emplace_back();
            runOpen_ = true;
            trace_.back().push_back(static_cast<char>(tx[txSeen_]));
        }
    }
    void Stall() {
        Com1().writeLimit = 0;
        fake.autoAdvance = 20;
        stallAt_.reset();
    }

    Trace trace_;
    bool runOpen_ = false;  // the last entry is a run that goes on
    std::size_t txSeen_ = 0;
    std::optional<std::size_t> stallAt_;
};
