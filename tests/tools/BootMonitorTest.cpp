// The boot monitor's side of the download dialogue, fed bytes with a clock
// and read back as the lines the tool would see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/WireForm.h"
#include "tools/board_sim/BootMonitor.h"
#include "tools/common/SRecord.h"
#include "tools/mkimage/ImageGenerator.h"

namespace {

using sim::BootMonitor;
using sim::MonitorEvent;
using sim::MonitorOptions;

// Drives a BootMonitor on a clock the tests move by hand: now_ changes only where Lines() or a
// test adds to it, so delays and time-outs are exact and nothing sleeps. Start() has to run first,
// since board_ is null until then.
class BoardFixture : public testing::Test {
protected:
    // Overrides both times whatever the caller passed, so that sums made with kDelay and kTimeout
    // hold in every test.
    void Start(MonitorOptions options) {
        options.replyDelayMs = kDelay;
        options.recordTimeoutMs = kTimeout;
        board_ = std::make_unique<BootMonitor>(std::move(options));
    }

    // Hands over the whole string at the one instant now_, zero bytes included. A reply is read
    // back by the next Lines(), which lets the delay pass.
    void Send(const std::string& bytes) {
        board_->Receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), now_);
    }

    // Lets the reply delay pass and returns the lines printed meanwhile.
    std::vector<std::string> Lines() {
        // The step stays: a second call looks another 30 ms further on.
        now_ += kDelay;
        const std::string out = board_->TakeOutput(now_);
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Cuts at each CR LF. For "a\r\nb\r\n" start goes 0, 3, 6 and ends at the size; a tail
        // without its line end leaves start short of the size, which the check below reports.
        for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(out.substr(start, end - start));
        EXPECT_EQ(start, out.size()) << "every line ends in CR LF";
        for (const auto& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        return lines;
    }

    // True if the text occurs within a line, the way the tool matches, so the tests need not fix
    // the full wording.
    static bool Holds(const std::vector<std::string>& lines, const std::string& text) {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Reset, space, erase, load: the board ready for records.
    void ToReceive() {
        // The Lines() between the sends also drain the replies, so a test starts with no old
        // output waiting. A failed ASSERT here leaves only this helper; the calling test runs on.
        board_->Reset(now_);
        ASSERT_TRUE(Holds(Lines(), "vmfltot"));
        Send(" ");
        ASSERT_TRUE(Holds(Lines(), "started"));
        Send("E");
        ASSERT_TRUE(Holds(Lines(), "OKAY"));
        Send("L");
        ASSERT_TRUE(Holds(Lines(), "Now"));
        ASSERT_EQ(board_->state(), BootMonitor::State::Receive);
    }

    static constexpr std::uint32_t kDelay = 30;
    static constexpr std::uint32_t kTimeout = 500;
    std::unique_ptr<BootMonitor> board_;
    std::uint64_t now_ = 1000;
};

TEST_F(BoardFixture, LeadsFromResetToAProgrammedFlash) {
    Start({});
    Send(" EL");  // before the first reset the board is not listening
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(board_->state(), BootMonitor::State::Halted);

    board_->Reset(now_);
    // Asks about 29 ms ahead without moving now_; the Lines() that follows asks about 30 ms and
    // gets the banner.
    EXPECT_TRUE(board_->TakeOutput(now_ + kDelay - 1).empty()) << "the board answers after its delay";
    const auto banner = Lines();
    ASSERT_GE(banner.size(), 2u);
    EXPECT_NE(banner.back().find("vmfltot"), std::string::npos);
    Send("EL");  // ignored until the space
    EXPECT_TRUE(Lines().empty());
    Send(" ");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Erase started"});
    Send("E");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Erase OKAY"});
    Send("L");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Now send the image"});

    tools::ImageRecipe recipe;
    // Deliberately no multiple of the record size: 46 records of 64 bytes make 2944, which leaves
    // 56 for a shorter last one.
    recipe.size = 3000;
    recipe.recordBytes = 64;
    recipe.type = 2;
    recipe.base = 0x20000;
    recipe.header = "os";
    const tools::Image image = tools::GenerateImage(recipe);
    Send(tooltest::WireImage(image.text));
    const auto done = Lines();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("Program"), std::string::npos);
    EXPECT_NE(done[0].find("complete"), std::string::npos);

    const auto& stats = board_->stats();
    // The two on top of the data records are the header, asked for through recipe.header, and the
    // end record.
    EXPECT_EQ(stats.records, image.dataRecords + 2);
    EXPECT_EQ(stats.dataRecords, image.dataRecords);
    EXPECT_EQ(stats.dataBytes, 3000u);
    EXPECT_EQ(stats.checksumErrors + stats.framingErrors + stats.addressErrors, 0u);
    EXPECT_EQ(stats.endRecords, 1u);
    EXPECT_EQ(stats.resets, 1u);
    EXPECT_EQ(stats.erases, 1u);
    EXPECT_EQ(board_->flash().Lowest(), 0x20000u);
    EXPECT_EQ(board_->flash().Image(), image.data);
    // The end record leads back to the command state, so another load needs no reset.
    EXPECT_EQ(board_->state(), BootMonitor::State::Command);
}

TEST_F(BoardFixture, BadRecordsAreCountedAndReportedOnALineOfTheirOwn) {
    Start({});
    ToReceive();
    const std::string good = tooltest::WireRecord(tools::EncodeRecord(1, 0x100, std::vector<std::uint8_t>{1, 2}));
    std::string badSum = good;
    // Index 6 is the second data byte, after "S1", the count, two address bytes and the first data
    // byte. 0x02 becomes 0x42: the frame stays whole and only the checksum no longer fits.
    badSum[6] ^= 0x40;
    std::string noCr = good;
    // Swaps the closing CR for LF at the same length, so the checksum still fits and only the
    // framing is wrong.
    noCr.back() = '\n';
    // Three records in one go but two lines back, as an accepted data record prints nothing. It
    // also shows that the board finds the next record after a rejected one.
    Send(badSum + noCr + good);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Record 1 rejected: bad checksum");
    EXPECT_NE(lines[1].find("Record 2 rejected"), std::string::npos);

    // A record broken off by a quiet line.
    Send(good.substr(0, 4));
    // Exactly 500 ms of quiet is still allowed, so Idle() must not have queued a report yet.
    now_ += kTimeout;
    board_->Idle(now_);
    EXPECT_FALSE(board_->NextOutputDue().has_value());
    now_ += 1;  // strictly longer than the time-out
    board_->Idle(now_);
    // Rejected and accepted records share one numbering: bad checksum 1, missing CR 2, the good
    // one 3, this one 4.
    EXPECT_EQ(Lines(), std::vector<std::string>{"Record 4 rejected: line quiet in the middle of a record"});

    EXPECT_EQ(board_->stats().checksumErrors, 1u);
    // The missing CR and the broken-off record.
    EXPECT_EQ(board_->stats().framingErrors, 2u);
    EXPECT_EQ(board_->stats().dataRecords, 1u);
    EXPECT_EQ(board_->flash().Image(), (std::vector<std::uint8_t>{1, 2})) << "bad records leave the flash alone";
}

TEST_F(BoardFixture, FailingErasesStartTheEraseAgain) {
    MonitorOptions options;
    options.eraseFailures = 2;
    Start(options);
    board_->Reset(now_);
    // Called only to let the delay pass and throw the banner away, so that it does not turn up in
    // the next result.
    Lines();
    Send(" ");
    int started = Holds(Lines(), "started") ? 1 : 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Send("E");
        const auto lines = Lines();
        EXPECT_EQ(lines, (std::vector<std::string>{"Erase failed, retrying", "Erase started"}));
        started += Holds(lines, "started") ? 1 : 0;
    }
    Send("E");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Erase OKAY"});
    // One start from the space and one from each of the two failures.
    EXPECT_EQ(started, 3);
    EXPECT_EQ(board_->stats().eraseFailures, 2u);
    // Failed attempts are counted apart; only the one that ended in OKAY is an erase here.
    EXPECT_EQ(board_->stats().erases, 1u);
}

TEST_F(BoardFixture, ErrorAtAnAddressOnceThenOkay) {
    MonitorOptions options;
    options.errorAddress = true;
    Start(options);
    board_->Reset(now_);
    Lines();
    Send(" ");
    Lines();
    Send("E");
    const auto first = Lines();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("error"), std::string::npos);
    EXPECT_NE(first[0].find("address"), std::string::npos);
    Send("E");
    EXPECT_EQ(Lines(), std::vector<std::string>{"Erase OKAY"});
    // The run that reported the address error counts as an erase as well, unlike the attempts
    // failed through eraseFailures.
    EXPECT_EQ(board_->stats().erases, 2u);
}

TEST_F(BoardFixture, ExtraLinesFollowTheirEventAndSayPrintsAtOnce) {
    MonitorOptions options;
    // Lines for the same event come out in list order, after the board's own line for it; hence
    // "one" before "two" below, and the reset line after the banner.
    options.extraLines = {{MonitorEvent::Reset, "Flash rom ready"},
                          {MonitorEvent::Okay, "one"},
                          {MonitorEvent::Okay, "two"},
                          {MonitorEvent::Complete, "bye"}};
    Start(options);
    board_->Reset(now_);
    const auto banner = Lines();
    EXPECT_EQ(banner.back(), "Flash rom ready");
    Send(" ");
    Lines();
    Send("E");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Erase OKAY", "one", "two"}));
    board_->Say("hello", now_);
    // Read at the unchanged now_: the reply delay does not apply to Say().
    EXPECT_EQ(board_->TakeOutput(now_), "hello\r\n");
}

TEST_F(BoardFixture, ASilentBoardPrintsNothingButStillWorks) {
    MonitorOptions options;
    options.silent = true;
    Start(options);
    board_->Reset(now_);
    // All three commands arrive in one burst at the moment of the reset. The state follows the
    // bytes received, not the replies having gone out, so the board still ends in Receive.
    Send(" EL");
    board_->Say("anything", now_);
    EXPECT_TRUE(Lines().empty());
    EXPECT_FALSE(board_->NextOutputDue().has_value());
    EXPECT_EQ(board_->state(), BootMonitor::State::Receive);
}

TEST_F(BoardFixture, ResetCutsOffTheTransferAndWhatWasAboutToBePrinted) {
    Start({});
    ToReceive();
    const std::string record = tooltest::WireRecord(tools::EncodeRecord(1, 0, std::vector<std::uint8_t>{5}));
    // Stops after the count byte, so the reset hits a record that has begun but is not complete.
    Send(record.substr(0, 3));
    board_->Say("pending", now_ + 1000);
    board_->Reset(now_);
    const auto lines = Lines();
    EXPECT_NE(lines.back().find("vmfltot"), std::string::npos);
    EXPECT_FALSE(Holds(lines, "pending"));
    EXPECT_EQ(board_->state(), BootMonitor::State::AwaitSpace);
    // The half record is forgotten with its deadline; otherwise it could still time out after the
    // reset.
    EXPECT_FALSE(board_->RecordDeadline().has_value());
    // What is left is 00 00 05 F6 0D. It holds no space (0x20), so the waiting board ignores it
    // and counts no record.
    Send(record.substr(3));
    EXPECT_EQ(board_->stats().records, 0u);
    EXPECT_EQ(board_->stats().resets, 2u);
}

// The tool matches fixed texts anywhere in a line and purges its input after
// each match, so every line the board prints must hold exactly the texts
// meant for it and no others.
TEST_F(BoardFixture, EveryLineHoldsOnlyTheTriggersMeantForIt) {
    const char* triggers[] = {"vmfltot", "started", "OKAY", "error", "Now", "Flash", "Program"};
    // Returns the matches in the order of the table, so the result can be compared with a fixed
    // list.
    auto triggersIn = [&](const std::string& line) {
        std::vector<std::string> found;
        for (const char* t : triggers)
            if (line.find(t) != std::string::npos) found.push_back(t);
        return found;
    };
    using Found = std::vector<std::string>;
    MonitorOptions options;
    // With both set, the first E fails, the second reports the address error and the third
    // succeeds.
    options.eraseFailures = 1;
    options.errorAddress = true;
    Start(options);
    board_->Reset(now_);
    const auto banner = Lines();
    // Written as i + 1 < size because size() - 1 would wrap round on an empty banner.
    for (std::size_t i = 0; i + 1 < banner.size(); ++i) EXPECT_EQ(triggersIn(banner[i]), Found{}) << banner[i];
    EXPECT_EQ(triggersIn(banner.back()), Found{"vmfltot"});
    Send(" ");
    EXPECT_EQ(triggersIn(Lines().at(0)), Found{"started"});
    Send("E");
    const auto failed = Lines();
    EXPECT_EQ(triggersIn(failed.at(0)), Found{});
    EXPECT_EQ(triggersIn(failed.at(1)), Found{"started"});
    Send("E");
    EXPECT_EQ(triggersIn(Lines().at(0)), Found{"error"});  // with "address"
    Send("E");
    EXPECT_EQ(triggersIn(Lines().at(0)), Found{"OKAY"});
    Send("L");
    EXPECT_EQ(triggersIn(Lines().at(0)), Found{"Now"});
    // The explicit lengths keep the zero bytes, at which a plain literal would end. The last piece
    // stops after its count and is rejected only through the time-out below.
    Send(std::string("S1\x02\x00\xFD\r", 6) + std::string("S1\x04\x00\x00\x01\x00\r", 9) + "S1\x05");
    now_ += kTimeout + 1;
    board_->Idle(now_);
    const auto rejected = Lines();
    ASSERT_EQ(rejected.size(), 3u);
    for (const auto& line : rejected) EXPECT_EQ(triggersIn(line), Found{}) << line;
    // A well-formed record whose second byte would lie at 2^32, beyond a 32-bit address. It counts
    // as an address error, not as a checksum or framing one.
    Send(tooltest::WireRecord(tools::EncodeRecord(3, 0xFFFFFFFF, std::vector<std::uint8_t>{1, 2})));
    const auto outside = Lines();
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(triggersIn(outside[0]), Found{}) << outside[0];
    EXPECT_EQ(board_->stats().addressErrors, 1u);
    // The rejections left the board receiving, so the end record still completes the load.
    Send(tooltest::WireRecord(tools::EncodeRecord(9, 0, {})));
    EXPECT_EQ(triggersIn(Lines().at(0)), Found{"Program"});  // with "complete"
}

}  // namespace
