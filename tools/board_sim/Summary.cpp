/*
 * Turns what a BootMonitor has counted into key=value text, copies a flash image into memory, and
 * puts a string on disk. The two functions that produce content touch no files, and SaveAtomically
 * takes any string, so a caller can pass the result of either one to it. Failures come back as a
 * return value plus a message in the caller's error string, which success leaves as it was.
 */
#include "tools/board_sim/Summary.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

std::string FormatSummary(const BootMonitor& monitor, std::uint64_t unplugs) {
    const MonitorStats& s = monitor.stats();
    char base[16];
    std::snprintf(base, sizeof base, "0x%08X", static_cast<unsigned>(monitor.flash().Lowest()));
    std::ostringstream out;
    out << "records=" << s.records << "\n"
        << "data_records=" << s.dataRecords << "\n"
        << "data_bytes=" << s.dataBytes << "\n"
        << "checksum_errors=" << s.checksumErrors << "\n"
        << "framing_errors=" << s.framingErrors << "\n"
        << "address_errors=" << s.addressErrors << "\n"
        << "stray_bytes=" << monitor.strayBytes() << "\n"
        << "received_bytes=" << s.receivedBytes << "\n"
        << "resets=" << s.resets << "\n"
        << "erases=" << s.erases << "\n"
        << "erase_failures=" << s.eraseFailures << "\n"
        << "end_records=" << s.endRecords << "\n"
        << "flash_base=" << base << "\n"
        << "flash_bytes=" << monitor.flash().SpanBytes() << "\n"
        << "unplugs=" << unplugs << "\n";
    return out.str();
}

bool SaveAtomically(const std::string& path, const std::string& content, std::string& error) {
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffer, so the test below also catches a write that fails late, as
        // on a full disk. A failed open leaves the stream in error too and ends in the same
        // branch.
        file.close();
        if (!file) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code code;
    // The temporary name lies in the target's own directory, because a rename replaces a file in
    // one step only within one file system.
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = "cannot rename " + temporary + " to " + path + ": " + code.message();
        return false;
    }
    return true;
}

std::optional<std::string> FlashImageBytes(const Flash& flash, std::string& error) {
    // Tested before WriteImage, so an oversized span is refused before its image is built in
    // memory. Exactly the limit still passes.
    if (flash.SpanBytes() > kMaxFlashOutBytes) {
        error = "the flash spans " + std::to_string(flash.SpanBytes()) + " bytes, too many to write out";
        return std::nullopt;
    }
    std::ostringstream out;
    flash.WriteImage(out);
    return std::move(out).str();
}

}  // namespace sim
