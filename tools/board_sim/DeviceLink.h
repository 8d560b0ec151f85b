// The board's entry in the tool's device map: a symlink "comN" pointing at
// the pseudo-terminal, removed again when the board goes away.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace sim {

class DeviceLink {
public:
    // Creates the link (and its folder). A dangling link left by an earlier
    // run is replaced; anything else already there is left alone and the
    // creation fails with a message.
    static std::unique_ptr<DeviceLink> Create(const std::filesystem::path& link, const std::filesystem::path& target,
                                              std::string& error);
    // Removes the link if it still points where this one put it.
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    const std::filesystem::path& path() const { return link_; }

private:
    DeviceLink(std::filesystem::path link, std::filesystem::path target)
        : link_(std::move(link)), target_(std::move(target)) {}

    std::filesystem::path link_;
    std::filesystem::path target_;
};

}  // namespace sim
