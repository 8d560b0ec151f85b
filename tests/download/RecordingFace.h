// A face for the engine that writes down what it was asked to do, in order,
// and lets a test act while a dialog is "open" (as a modal dialog's event
// loop would, by handing the engine more bytes).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/Face.h"

namespace downloadtest {

class RecordingFace : public download::Face {
public:
    std::vector<std::string> log;   // "send ' '", "purge", "status Send 0x20", ...
    std::string wire;               // every byte that went out
    std::optional<std::size_t> failSendAt;  // the send of this byte (0-based, over `wire`) fails
    std::string imageText;          // what LoadImage finds, when imageOpens
    bool imageOpens = true;
    std::int32_t fileLength = -1;   // -1: the text's length
    std::function<void(download::Dialog, const std::string&)> whileDialogOpen;
    std::function<bool(std::uint8_t)> onSend;  // may refuse the byte
    bool holdAlive = false;         // the loaded image's hold, as last seen
    // As a face on a loop: dialogs stay open until answered, and the image
    // is the face's to write.
    bool holdDialogs = false;
    bool streams = false;

    void ConsoleLine(const std::string& line) override { log.push_back("console " + line); }
    bool Send(std::uint8_t byte) override {
        if (failSendAt && wire.size() == *failSendAt) return false;
        if (onSend && !onSend(byte)) return false;
        wire.push_back(static_cast<char>(byte));
        if (!streaming_) log.push_back(std::string("send ") + static_cast<char>(byte));
        return true;
    }
    void PurgeQueues() override { log.push_back("purge"); }
    void SetStatus(std::string_view text) override { log.push_back("status " + std::string(text)); }
    void Beep() override { log.push_back("beep"); }
    bool ShowDialog(download::Dialog which, std::string_view text) override {
        log.push_back("dialog " + std::string(text) + (hold_.expired() ? "" : " (file open)"));
        if (whileDialogOpen) whileDialogOpen(which, std::string(text));
        return !holdDialogs;
    }
    bool StreamsImage() const override { return streams; }
    void StepProgress() override { ++steps; }
    download::ImageLoad LoadImage() override {
        log.push_back("load");
        download::ImageLoad load;
        load.opened = imageOpens;
        if (!imageOpens) return load;
        load.image = download::ImageFile::Parse(imageText);
        load.fileLength = fileLength >= 0 ? fileLength : static_cast<std::int32_t>(imageText.size());
        auto hold = std::make_shared<int>(0);
        hold_ = hold;
        load.hold = hold;
        return load;
    }
    void TransferStarting(const download::TransferPlan& plan) override {
        log.push_back("starting " + std::to_string(plan.records) + " records " + std::to_string(plan.wireBytes) +
                      " bytes");
        streaming_ = true;
    }
    void ImageStreamed() override {
        streaming_ = false;
        log.push_back("streamed");
    }
    void TransferEnded() override { log.push_back("ended"); }
    void Disarmed() override { log.push_back("disarmed"); }

    long long steps = 0;

private:
    bool streaming_ = false;
    std::weak_ptr<void> hold_;
};

}  // namespace downloadtest
