// The engine driven by events, as a program on a loop drives it: its
// dialogs stay open until answered, and the image goes out as the test's
// "port" takes it. Each case is a list of events and what the face was
// asked to do, in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/MonitorDialogue.h"
#include "tests/download/RecordingFace.h"

namespace {

using download::MonitorDialogue;
using downloadtest::RecordingFace;
using Log = std::vector<std::string>;

struct Event {
    enum Kind { Feed, Take, End, Answer, Lose } kind;
    std::string text = {};   // Feed: the bytes
    std::size_t count = 0;   // Take: how many the port takes (0: all left)
};

Event Feed(std::string text) { return {Event::Feed, std::move(text)}; }
Event Take(std::size_t count = 0) { return {Event::Take, {}, count}; }
Event End() { return {Event::End}; }
Event Answer() { return {Event::Answer}; }

struct EventCase {
    const char* name;
    std::string image;
    std::vector<Event> events;
    Log log;           // after the first event that is not a Feed of the arming prelude
    std::string wire;  // every byte the port took or Send sent
    bool armedAfter;
    bool imageOpens = true;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class EngineEvents : public ::testing::TestWithParam<EventCase> {
protected:
    void Play(const Event& e) {
        switch (e.kind) {
        case Event::Feed:
            engine.Receive(reinterpret_cast<const std::uint8_t*>(e.text.data()), e.text.size());
            break;
        case Event::Take: {
            const auto left = engine.ImageLeft();
            const std::size_t n = e.count == 0 ? left.size() : std::min(e.count, left.size());
            face.wire.append(reinterpret_cast<const char*>(left.data()), n);
            engine.ImageTaken(n);
            break;
        }
        case Event::End: engine.ImageEnded(); break;
        case Event::Answer: engine.DialogAnswered(); break;
        case Event::Lose: engine.PortLost(); break;
        }
    }

    RecordingFace face;
    MonitorDialogue engine{face};
};

TEST_P(EngineEvents, ActInOrder) {
    const EventCase& c = GetParam();
    face.imageText = c.image;
    face.imageOpens = c.imageOpens;
    face.holdDialogs = true;
    face.streams = true;
    engine.Arm();
    for (const Event& e : c.events) Play(e);
    EXPECT_EQ(face.log, c.log);
    EXPECT_EQ(face.wire, c.wire);
    EXPECT_EQ(engine.DownloadMode(), c.armedAfter);
    EXPECT_FALSE(engine.Streaming());
}

const std::string kImage = "S11300\nS9\n";  // on the wire: S 1 0x13 0x00 CR S 9 CR
const std::string kWire = std::string("S1\x13\x00\rS9\r", 8);
const Log kCompleteShown = {"load", "starting 2 records 8 bytes", "streamed", "beep",
                            "dialog Transfer Compelete (file open)"};

Log Then(Log log, const Log& more) {
    log.insert(log.end(), more.begin(), more.end());
    return log;
}

const EventCase kEventCases[] = {
    {"StreamsAsThePortTakesItAndWaitsForTheAnswer", kImage,
     {Feed("Now\r\n"), Take(3), Take(1), Take(), End()},
     kCompleteShown, kWire, true},
    {"TheAnswerDisarmsAndEndsTheLine", kImage,
     {Feed("Now\r\n"), Take(), End(), Answer()},
     Then(kCompleteShown, {"purge", "disarmed", "ended", "purge"}), kWire, false},
    {"LinesWhileTheDialogIsOpenAreHandledArmed", kImage,
     {Feed("Now\r\n"), Take(), End(), Feed("Program complete\r\n"), Answer()},
     Then(kCompleteShown, {"status Programming complete", "purge", "purge", "disarmed", "ended", "purge"}), kWire,
     false},
    // Nothing is handled while the image streams. A line of the same
    // delivery waits for the line before it; one that came meanwhile is
    // handled inside the dialog, as a window reads it from there.
    {"TheRestOfTheDeliveryWaitsForTheTransfer", kImage,
     {Feed("Now\r\nOKAY\r\n"), Take(), End(), Answer()},
     Then(kCompleteShown, {"purge", "disarmed", "ended", "purge", "console OKAY"}), kWire, false},
    {"ALineThatCameWhileStreamingMeetsTheOpenDialog", kImage,
     {Feed("Now\r\n"), Take(2), Feed("Program complete\r\n"), Take(), End()},
     Then(kCompleteShown, {"status Programming complete", "purge"}), kWire, true},
    // A port that takes no more ends the stream at the first byte it did
    // not take, named as the tool names it; still armed.
    {"APortThatStopsFailsAtItsByte", kImage,
     {Feed("Now\r\n"), Take(3), End(), Answer()},
     {"load", "starting 2 records 8 bytes", "streamed", "dialog Transfer Error(second Loop)", "ended", "purge"},
     std::string("S1\x13", 3), true},
    {"AStreamEndedAtOnceFailsAtTheTag", kImage,
     {Feed("Now\r\n"), End(), Answer()},
     {"load", "starting 2 records 8 bytes", "streamed", "dialog Transfer Error(first Loop)", "ended", "purge"}, "",
     true},
    // The erase warning holds the rest of its delivery until it is read.
    {"TheEraseWarningHoldsTheLinesAfterIt", kImage,
     {Feed("started\r\nstarted\r\nstarted\r\n"), Feed("started\r\nOKAY\r\n"), Answer()},
     {"send E", "status Erase start !", "purge", "send E", "status Erase start !", "purge", "send E",
      "status Erase start !", "purge", "send E", "status Erase start !", "beep", "dialog Can not erase!", "send L",
      "status Download start", "purge"},
     "EEEEL", true},
    // A prompt that comes while "Transfer Compelete" is open starts a
    // transfer inside it; the answers close the inner one first.
    {"ATransferInsideTheOpenDialog", kImage,
     {Feed("Now\r\n"), Take(), End(), Feed("Now\r\n"), Take(), End(), Answer(), Answer()},
     Then(Then(kCompleteShown, kCompleteShown),
          {"purge", "disarmed", "ended", "purge", "purge", "disarmed", "ended", "purge"}),
     kWire + kWire, false},
    {"AnImageThatCannotBeOpenedWaitsForItsDialog", "",
     {Feed("Now\r\nOKAY\r\n")},
     {"load", "beep", "dialog FILE open Error"}, "", true, false},
};

INSTANTIATE_TEST_SUITE_P(Events, EngineEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However the port takes the image, the progress steps where a send per
// byte steps it.
TEST(EngineEventsProgress, StepsAsTheByteByByteSendStepsThem) {
    std::string image;
    for (int i = 0; i < 120; ++i) image += "S1000102030405060B\n";
    auto stepsWith = [&](bool streams, std::size_t takeEach) {
        RecordingFace face;
        face.imageText = image;
        face.fileLength = 2000;
        face.streams = streams;
        MonitorDialogue engine(face);
        engine.Arm();
        engine.Receive(reinterpret_cast<const std::uint8_t*>("Now\r\n"), 5);
        while (engine.Streaming()) {
            const std::size_t left = engine.ImageLeft().size();
            if (left == 0) {
                engine.ImageEnded();
                break;
            }
            engine.ImageTaken(std::min(takeEach, left));
        }
        return face.steps;
    };
    const long long byteByByte = stepsWith(false, 0);
    EXPECT_EQ(byteByByte, 2400 / 21 + 1);
    for (std::size_t each : {1u, 7u, 256u, 100000u}) EXPECT_EQ(stepsWith(true, each), byteByByte) << each;
}

}  // namespace
