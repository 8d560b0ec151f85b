/*
 * Builds the JSON text for one run or for a station of several. Both go through the same object
 * builder, so a board's report has the same fields alone or in the station's array, and through
 * the same dump. The JSON type keeps insertion order, so the order of the assignments is the order
 * of the fields in the output.
 */
#include "flash/JsonReport.h"

#include <nlohmann/json.hpp>

namespace flash {
namespace {

using Json = nlohmann::ordered_json;

// Null when either mark is missing, which keeps a phase not reached apart from one that took 0 ms.
Json Between(const std::optional<double>& from, const std::optional<double>& to) {
    if (!from || !to) return nullptr;
    return *to - *from;
}

Json ReportObject(const RunReport& report) {
    // The marks count from the run's start, so the first phase begins at 0: checkedMs 12 and
    // openedMs 40 give check 12 and open 28.
    const std::optional<double> start = 0.0;
    Json phases;
    phases["check"] = Between(start, report.checkedMs);
    phases["open"] = Between(report.checkedMs, report.openedMs);
    phases["wait"] = Between(report.openedMs, report.transferStartMs);
    phases["transfer"] = Between(report.transferStartMs, report.transferEndMs);
    phases["completion"] = Between(report.transferEndMs, report.programmedMs);
    phases["total"] = report.endMs;

    Json root;
    root["report_version"] = kReportVersion;
    root["outcome"] = std::string(ExitStatusName(report.status));
    root["exit_status"] = static_cast<int>(report.status);
    root["message"] = report.message;
    root["port"] = report.port;
    root["device"] = report.device;
    root["image"] = {{"path", report.image}, {"records", report.records}, {"bytes", report.imageBytes}};
    root["transfers"] = report.transfers;
    root["losses"] = report.losses;
    root["bytes_sent"] = report.bytesSent;
    root["phases_ms"] = phases;
    // The last transfer's: the bytes of the image over its streaming time.
    Json speed = nullptr;
    // The strict comparison keeps a zero span out of the division. 11520 bytes sent between 500
    // and 1500 ms give 11520 * 1000 / 1000 = 11520.
    if (report.transferStartMs && report.transferEndMs && *report.transferEndMs > *report.transferStartMs)
        speed = static_cast<double>(report.bytesSent) * 1000.0 / (*report.transferEndMs - *report.transferStartMs);
    root["speed_bytes_per_s"] = speed;
    return root;
}

// A path or a board's text that is not UTF-8 is written with U+FFFD rather
// than refused.
std::string Dumped(const Json& root) { return root.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"; }

}  // namespace

std::string JsonReport(const RunReport& report) { return Dumped(ReportObject(report)); }

std::string StationJsonReport(const StationReport& station, const std::string& image) {
    Json root;
    root["report_version"] = kReportVersion;
    root["outcome"] = std::string(ExitStatusName(station.status));
    root["exit_status"] = static_cast<int>(station.status);
    root["image"] = image;
    root["total_ms"] = station.totalMs;
    Json boards = Json::array();
    for (const RunReport& board : station.boards) boards.push_back(ReportObject(board));
    root["boards"] = std::move(boards);
    return Dumped(root);
}

}  // namespace flash
