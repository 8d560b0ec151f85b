/*
 * Ties a symlink to the life of an object: Create inspects what stands at the path before it makes
 * the link, and the destructor checks the target again before removing it.
 */
#include "tools/board_sim/DeviceLink.h"

namespace sim {

namespace fs = std::filesystem;

std::unique_ptr<DeviceLink> DeviceLink::Create(const fs::path& link, const fs::path& target, std::string& error) {
    std::error_code code;
    fs::create_directories(link.parent_path(), code);
    if (code) {
        error = "cannot create " + link.parent_path().string() + ": " + code.message();
        return nullptr;
    }
    const fs::file_status status = fs::symlink_status(link, code);
    if (fs::exists(status)) {
        // symlink_status looks at the link itself while exists follows it, so a link whose target
        // is gone passes the first test and fails the second.
        const bool dangling = fs::is_symlink(status) && !fs::exists(link, code);
        if (!dangling) {
            error = link.string() + " already exists" +
                    (fs::is_symlink(status) ? " and points to " + fs::read_symlink(link, code).string() : "") +
                    "; pick another --com number or remove it";
            return nullptr;
        }
        fs::remove(link, code);
    }
    fs::create_symlink(target, link, code);
    if (code) {
        error = "cannot create the link " + link.string() + ": " + code.message();
        return nullptr;
    }
    return std::unique_ptr<DeviceLink>(new DeviceLink(link, target));
}

DeviceLink::~DeviceLink() {
    std::error_code code;
    // Another process may have put its own link here meanwhile; its target differs, so it stays.
    if (fs::is_symlink(fs::symlink_status(link_, code)) && fs::read_symlink(link_, code) == target_)
        fs::remove(link_, code);
}

}  // namespace sim
