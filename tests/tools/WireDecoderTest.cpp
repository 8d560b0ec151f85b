// Framing of the records the tool sends, and recovery after broken ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/WireForm.h"
#include "tools/board_sim/WireDecoder.h"
#include "tools/common/SRecord.h"

namespace {

using sim::WireDecoder;
using sim::WireError;
using sim::WireEvent;
using sim::WireRecord;

// Every byte of one call carries the same time `now`, so a gap can only arise between two calls.
// One byte completes at most one event.
std::vector<WireEvent> FeedAll(WireDecoder& decoder, const std::string& bytes, std::uint64_t now = 0) {
    std::vector<WireEvent> events;
    for (char c : bytes)
        if (auto event = decoder.Feed(static_cast<std::uint8_t>(c), now)) events.push_back(*event);
    return events;
}

// The bytes come from the tool's own encoder and the test's wire form, so the decoder is not
// checked against itself.
std::string Wire(int type, std::uint32_t address, std::vector<std::uint8_t> data) {
    return tooltest::WireRecord(tools::EncodeRecord(type, address, data));
}

TEST(WireDecoder, DecodesEveryRecordType) {
    WireDecoder decoder(1000);
    struct Case {
        int type;
        std::uint32_t address;
        std::vector<std::uint8_t> data;
    };
    // The payload with 0x0D and 'S' shows that framing has to go by the count and not by the look
    // of a byte. The last case is the longest record possible: 4 address bytes, 250 data bytes and
    // the checksum make a count of 255, the most one byte holds.
    const Case cases[] = {{0, 0, {'h', 'i'}},        {1, 0xBEEF, {0x0D, 'S', 0x00}}, {2, 0xABCDEF, {1}},
                          {3, 0xFEDCBA98, {}},        {5, 3, {}},                   {9, 0x1234, {}},
                          {8, 0x123456, {}},          {7, 0x12345678, {}},
                          {3, 0, std::vector<std::uint8_t>(250, 0x53)}};
    for (const Case& c : cases) {
        const auto events = FeedAll(decoder, Wire(c.type, c.address, c.data));
        ASSERT_EQ(events.size(), 1u) << "S" << c.type;
        const auto* record = std::get_if<WireRecord>(&events[0]);
        ASSERT_NE(record, nullptr) << "S" << c.type;
        EXPECT_EQ(record->type, c.type);
        EXPECT_EQ(record->address, c.address);
        EXPECT_EQ(record->data, c.data);
        EXPECT_FALSE(decoder.InRecord());
    }
    EXPECT_EQ(decoder.StrayBytes(), 0u);
}

TEST(WireDecoder, BrokenRecordsAreReportedAndTheNextOneStillDecodes) {
    const std::string good = Wire(1, 0x0100, {1, 2, 3, 4});
    struct Case {
        const char* name;
        std::string bytes;
        WireError error;
    };
    // `good` is 'S', '1', count 7, address 01 00, data 01 02 03 04, checksum ED, 0x0D. The
    // checksum is therefore the last byte but one, and index 5 is the first data byte.
    std::string badSum = good;
    badSum[badSum.size() - 2] ^= 0x01;
    std::string badData = good;
    badData[5] = 0x7F;
    std::string noCr = good;
    noCr.back() = '\n';
    std::string longCount = good;
    longCount[2] = static_cast<char>(good[2] + 1);  // swallows the 0x0D; the next 'S' sits where 0x0D should be
    // The last three cases carry embedded zero bytes, hence the explicit lengths. S1 needs a count
    // of at least 3, for two address bytes and the checksum. In the S1 and S4 rows the checksum is
    // correct (02+00+FD and 03+00+00+FC both give FF), so only the count or the type can be the
    // reason for the error.
    const Case cases[] = {
        {"checksum byte", badSum, WireError::Checksum},
        {"data byte", badData, WireError::Checksum},
        {"line feed for 0x0D", noCr, WireError::MissingCr},
        {"count one too long", longCount, WireError::MissingCr},
        {"count too short for S1", std::string("S1\x02\x00\xFD\r", 6), WireError::ShortRecord},
        {"count of zero", std::string("S3\x00\r", 4), WireError::ShortRecord},
        {"S4", std::string("S4\x03\x00\x00\xFC\r", 7), WireError::BadType},
    };
    for (const Case& c : cases) {
        WireDecoder decoder(1000);
        // The good record follows with nothing in between. Exactly two events means that the rest
        // of a broken record raises no second error. With the count one too long, the 'S' that
        // stands in for 0x0D must also still open the next record.
        const auto events = FeedAll(decoder, c.bytes + good);
        ASSERT_EQ(events.size(), 2u) << c.name;
        ASSERT_TRUE(std::holds_alternative<WireError>(events[0])) << c.name;
        EXPECT_EQ(std::get<WireError>(events[0]), c.error) << c.name;
        ASSERT_TRUE(std::holds_alternative<WireRecord>(events[1])) << c.name;
        EXPECT_EQ(std::get<WireRecord>(events[1]).address, 0x0100u) << c.name;
    }
}

TEST(WireDecoder, SkipsAndCountsBytesBetweenRecords) {
    WireDecoder decoder(1000);
    // A line feed, a lone 'S' before a real tag, and an 'S' with a non-digit.
    const auto events = FeedAll(decoder, "\n" + std::string("S") + Wire(9, 0, {}) + "Sx" + Wire(9, 0, {}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<WireRecord>(events[0]));
    EXPECT_TRUE(std::holds_alternative<WireRecord>(events[1]));
    // The four are the line feed, the lone 'S', and the 'S' and 'x' of "Sx". The second 'S' in a
    // row has to be taken as a new start, or the first S9 would be lost.
    EXPECT_EQ(decoder.StrayBytes(), 4u);
}

TEST(WireDecoder, AGapInsideARecordLongerThanTheTimeOutFailsIt) {
    WireDecoder decoder(500);
    const std::string record = Wire(1, 0x10, {9, 8, 7});
    EXPECT_TRUE(FeedAll(decoder, record.substr(0, 4), 1000).empty());
    // The last byte came at 1000 and the limit is 500. A gap of exactly 500 is still allowed, so
    // the first failing moment is 1000 + 500 + 1.
    EXPECT_EQ(decoder.Deadline(), 1501u);
    EXPECT_FALSE(decoder.Expire(1500).has_value()) << "exactly the time-out is no gap";
    const auto expired = decoder.Expire(1501);
    ASSERT_TRUE(expired.has_value());
    EXPECT_EQ(std::get<WireError>(*expired), WireError::Timeout);
    EXPECT_FALSE(decoder.Deadline().has_value());

    // The rest arrives late: it belongs to no record, and the next one decodes.
    const auto late = FeedAll(decoder, record.substr(4) + record, 1600);
    // The late bytes are 10 09 08 07 D1 0D. None of them is an 'S', so they cannot be mistaken for
    // a new tag.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(std::get<WireRecord>(late[0]).address, 0x10u);

    // A gap noticed only when the next byte comes also fails the record.
    EXPECT_TRUE(FeedAll(decoder, record.substr(0, 3), 2000).empty());
    // Expire was not called here: the gap of 600 shows only when the first byte arrives. That one
    // byte both reports the time-out and starts the new record as its 'S'.
    const auto resumed = FeedAll(decoder, record, 2600);
    ASSERT_EQ(resumed.size(), 2u);
    EXPECT_EQ(std::get<WireError>(resumed[0]), WireError::Timeout);
    EXPECT_TRUE(std::holds_alternative<WireRecord>(resumed[1]));
}

TEST(WireDecoder, NoTimeOutBetweenRecords) {
    WireDecoder decoder(10);
    FeedAll(decoder, Wire(9, 0, {}), 0);
    // The limit is 10, yet a pause of 100000 after a complete record is no error, because the
    // time-out applies only inside a record.
    EXPECT_FALSE(decoder.Expire(100000).has_value());
    EXPECT_EQ(FeedAll(decoder, Wire(9, 0, {}), 100000).size(), 1u);
}

}  // namespace
