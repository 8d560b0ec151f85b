// orba-flash --list and --port auto as a user runs them, on this machine's
// own ports (the stand-in tree's cases are the platform test's): the list
// in both forms agrees, and --port auto refuses without a single adapter.
#include <fstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/flash/FlasherFixture.h"

namespace {

using namespace flashtest;

TEST_F(FlasherTest, ListAndItsJsonNameTheSamePorts) {
    Flasher text(Work()), json(Work());
    ASSERT_TRUE(text.Start({"--list"}));
    ASSERT_EQ(text.Wait(), 0) << text.Stderr();
    ASSERT_TRUE(json.Start({"--list", "--json"}));
    ASSERT_EQ(json.Wait(), 0) << json.Stderr();
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json.Stdout()));
    ASSERT_TRUE(document.isArray()) << json.Stdout();
    for (const QJsonValue& port : document.array()) {
        const std::string path = port.toObject()["path"].toString().toStdString();
        EXPECT_NE(text.Stdout().find(path + (port.toObject()["com_names"].toArray().isEmpty() ? ":" : " (")),
                  std::string::npos)
            << path;
    }
    if (document.array().isEmpty()) {
        EXPECT_EQ(text.Stdout(), "no serial port found\n");
    }

    Flasher toFile(Work());
    ASSERT_TRUE(toFile.Start({"--list", "--json", (Work() / "ports.json").string()}));
    ASSERT_EQ(toFile.Wait(), 0) << toFile.Stderr();
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(Work() / "ports.json"))), document);
}

// With one adapter present this would open it: a board is never reset by a
// test, so that machine leaves the case out.
TEST_F(FlasherTest, PortAutoWithoutASingleAdapterIsRefusedWithTheList) {
    Flasher list(Work());
    ASSERT_TRUE(list.Start({"--list", "--json"}));
    ASSERT_EQ(list.Wait(), 0);
    int adapters = 0;
    for (const QJsonValue& port : QJsonDocument::fromJson(QByteArray::fromStdString(list.Stdout())).array()) {
        const QString kind = port.toObject()["kind"].toString();
        if (kind == "usb-adapter" || kind == "cdc-acm") ++adapters;
    }
    if (adapters == 1) GTEST_SKIP() << "one USB adapter is present";

    Flasher text(Work());
    ASSERT_TRUE(text.Start({"--list"}));
    ASSERT_EQ(text.Wait(), 0);
    std::ofstream(Work() / "os.hex.tmp") << "S1AB\r\n";
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", "auto", "--json", (Work() / "run.json").string()}));
    EXPECT_EQ(flasher.Wait(), 3);
    const std::string why = adapters == 0 ? "orba-flash: --port auto: no USB serial adapter is present\n"
                                          : "orba-flash: --port auto: " + std::to_string(adapters) +
                                                " USB serial adapters are present";
    EXPECT_EQ(flasher.Stderr().find(why), 0u) << flasher.Stderr();
    EXPECT_NE(flasher.Stderr().find(text.Stdout()), std::string::npos) << flasher.Stderr();
    // The report says so too.
    std::ifstream file(Work() / "run.json");
    const std::string json((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    EXPECT_EQ(report["exit_status"].toInt(), 3) << json;
    EXPECT_EQ(report["port"].toString(), "auto");
    EXPECT_TRUE(report["message"].toString().startsWith("--port auto: ")) << json;
}

}  // namespace
