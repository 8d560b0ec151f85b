// Writes the board's files (summary, flash image) on a thread of its own, so
// the loop that reads the line never waits on the disk: a rename on a busy
// disk can take over a second, and a real board does not stop listening to
// its line while it keeps its books.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace sim {

class FileSaver {
public:
    // Writes one file; false, with a message, on failure.
    using Writer = std::function<bool(const std::string& path, const std::string& content, std::string& error)>;

    // By default each file is written under a temporary name and renamed
    // into place (SaveAtomically).
    explicit FileSaver(Writer writer = {});
    // Writes what is still queued, then ends the thread.
    ~FileSaver();
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;

    // Queues `content` for `path`. It is written after everything queued
    // before it (a summary queued after the image is never written before
    // it); a content of the same path still waiting is dropped for it.
    void Save(const std::string& path, std::string content);
    // Returns once everything queued so far is on disk (or has failed).
    void Flush();
    // A failed write's message, oldest first.
    std::optional<std::string> TakeError();

private:
    void Run();

    Writer writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::deque<std::string> errors_;
    bool writing_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace sim
