// The published schema of the --json report and the program agree: the
// version, and each exit status with its name.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "flash/ExitStatus.h"
#include "flash/JsonReport.h"

namespace {

TEST(ReportSchemaTest, NamesTheVersionAndEveryExitStatusWithItsName) {
    std::ifstream file(std::string(ORBA_SOURCE_DIR) + "/flash/report.schema.json");
    ASSERT_TRUE(file);
    const nlohmann::json schema = nlohmann::json::parse(file);
    const nlohmann::json& fields = schema["properties"];
    EXPECT_EQ(fields["report_version"]["const"], flash::kReportVersion);

    std::set<std::pair<std::string, int>> pairs;
    for (const nlohmann::json& rule : schema["allOf"])
        pairs.emplace(rule["if"]["properties"]["outcome"]["const"], rule["then"]["properties"]["exit_status"]["const"]);
    std::set<std::pair<std::string, int>> program;
    std::set<std::string> names;
    std::set<int> statuses;
    for (const flash::ExitStatusInfo& info : flash::kExitStatuses) {
        if (!info.boardsOwn) continue;  // the several boards' answer, not a report's
        program.emplace(std::string(info.name), static_cast<int>(info.status));
        names.emplace(info.name);
        statuses.insert(info.status);
    }
    EXPECT_EQ(pairs, program);
    EXPECT_EQ(fields["outcome"]["enum"].get<std::set<std::string>>(), names);
    EXPECT_EQ(fields["exit_status"]["enum"].get<std::set<int>>(), statuses);
}

}  // namespace
