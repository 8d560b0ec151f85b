/*
 * Turns a failed open into an OpenFailure: a kind plus one line of text for the user.
 * OpenErrorFailure picks the kind from the errno and may add a hint; DeviceFailure puts the
 * described path in front, also for callers with their own wording. The path is examined afresh,
 * after the failure.
 */
#include "platform/linux/OpenFailureText.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// "/home/u/.config/orba-monitor/devices/com1 (-> /dev/ttyUSB0)" for a map
// entry, so the user sees both the entry and the device it names.
std::string Describe(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path.string();
    // Reads one level of the link, unresolved, so a dangling entry still shows the name it points
    // to.
    const auto target = std::filesystem::read_symlink(path, ec);
    return ec ? path.string() : path.string() + " (-> " + target.string() + ")";
}

std::string OwningGroup(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows links, so this is the device's group, not the map entry's; on failure the empty
    // result drops the hint.
    if (stat(path.c_str(), &info) != 0) return {};
    const group* entry = getgrgid(info.st_gid);
    // A gid without a name is given as its number, e.g. "987".
    return entry && entry->gr_name ? entry->gr_name : std::to_string(info.st_gid);
}

}  // namespace

OpenFailure DeviceFailure(OpenFailure::Kind kind, const std::filesystem::path& path, const std::string& what) {
    return {kind, Describe(path) + ": " + what};
}

OpenFailure OpenErrorFailure(const std::filesystem::path& path, int error) {
    const std::string message = std::strerror(error);
    switch (error) {
    // A dangling link ends up here too, with ENOENT.
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return DeviceFailure(OpenFailure::Kind::kAbsent, path, message);
    case EBUSY:
        return DeviceFailure(OpenFailure::Kind::kBusy, path, message + " (another program holds it)");
    case EACCES:
    case EPERM: {
        const std::string group = OwningGroup(path);
        std::string hint;
        // With no group found, or root's, the system's message stands alone.
        if (!group.empty() && group != "root")
            hint = " (the device belongs to the group '" + group +
                   "': add your user to it, e.g. sudo usermod -aG " + group + " $USER, then log in again)";
        return DeviceFailure(OpenFailure::Kind::kDenied, path, message + hint);
    }
    default:
        return DeviceFailure(OpenFailure::Kind::kOther, path, message);
    }
}

}  // namespace platform
