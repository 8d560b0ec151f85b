#include "tools/board_sim/FileSaver.h"

#include "tools/board_sim/Summary.h"

namespace sim {

FileSaver::FileSaver(Writer writer)
    : writer_(writer ? std::move(writer) : Writer(SaveAtomically)), thread_([this] { Run(); }) {}

FileSaver::~FileSaver() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FileSaver::Save(const std::string& path, std::string content) {
    {
        std::lock_guard lock(mutex_);
        // Moved to the end, not replaced in its place: a file queued after
        // the older content (the summary after the image) may already speak
        // of this newer one.
        std::erase_if(queue_, [&](const auto& job) { return job.first == path; });
        queue_.emplace_back(path, std::move(content));
    }
    wake_.notify_one();
}

void FileSaver::Flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

std::optional<std::string> FileSaver::TakeError() {
    std::lock_guard lock(mutex_);
    if (errors_.empty()) return std::nullopt;
    std::string error = std::move(errors_.front());
    errors_.pop_front();
    return error;
}

void FileSaver::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        auto job = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        std::string error;
        const bool saved = writer_(job.first, job.second, error);
        lock.lock();
        writing_ = false;
        if (!saved) errors_.push_back(std::move(error));
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace sim
