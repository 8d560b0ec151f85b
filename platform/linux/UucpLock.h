// The lock file that serial programs keep under /run/lock for a device they
// hold: "LCK..ttyUSB0" (the device's path under /dev, '/' written as '_'),
// holding the owner's PID as ten characters right-aligned and a newline.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UucpLock {
public:
    static constexpr const char* kDefaultDir = "/run/lock";

    enum class Outcome {
        kAcquired,     // the lock file is ours until Release
        kNotWritable,  // the folder cannot take a lock file: go on without one
        kHeldByOther,  // a live process holds the device
    };

    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock for `device`, taking over a lock file left by a dead
    // process or holding no readable PID.
    Outcome Acquire(const std::filesystem::path& device, const std::filesystem::path& dir = kDefaultDir);
    // Removes our lock file, if it still names us.
    void Release();
    bool Held() const { return !file_.empty(); }

    // "LCK..pts_3" for /dev/pts/3.
    static std::string FileName(const std::filesystem::path& device);
    // "      1234\n".
    static std::string Contents(pid_t pid);
    // The PID a lock file's text names, if it names a valid one.
    static std::optional<pid_t> ParsePid(std::string_view text);
    // The live process whose lock file in `dir` holds `device`, if any: what
    // Acquire would refuse on, read without taking anything.
    static std::optional<pid_t> LiveHolder(const std::filesystem::path& device,
                                           const std::filesystem::path& dir = kDefaultDir);

private:
    std::filesystem::path file_;
};

}  // namespace platform
