// 10,000 lines from the far end, in arbitrary pieces, end up in the capture
// file byte for byte, while the console never holds more than 500 lines.
#include <random>

#include <QFile>
#include <QPushButton>
#include <QTest>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/support/PtyPair.h"

namespace {

TEST(CapturePtyTest, TenThousandLinesInArbitraryPiecesAreCapturedExactly) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PrivateDeviceMap map;
    map.Map(1, pty.slavePath());
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // The capture file has a relative name, so the working directory decides where it is made; the
    // old one is restored at the end, before the temporary directory is deleted.
    QDir::setCurrent(work.path());

    // The fixed seed gives the same lines on each run; the piece sizes below go on drawing from
    // the same generator.
    std::mt19937 rng(2026);
    std::string stream, expected;
    for (int i = 0; i < 10000; ++i) {
        std::string line = std::to_string(i) + ":";
        const int extra = static_cast<int>(rng() % 160);  // some lines wrap
        // Draws only ' ' to '~' (32 + 94 = 126), so the only line ends are those added below.
        for (int k = 0; k < extra; ++k) line.push_back(static_cast<char>(' ' + rng() % 95));
        stream += line + "\r\n";
        expected += line + "\r\n";
    }

    {
        TForm1 form;
        form.show();
        ASSERT_TRUE(form.SerialDriver->IsOpen());
        form.SerialDriver->SetComPortPollingDelay(5);  // drain the small pty buffer often
        form.btnOpenFile->click();
        ASSERT_TRUE(form.captureOn());

        std::size_t at = 0;
        int mostLines = 0;
        // The event loop runs between calls of this condition, which is when the form can read
        // what was written.
        const bool done = QTest::qWaitFor(
            [&] {
                mostLines = std::max(mostLines, form.RxMemo->LineCount());
                while (at < stream.size()) {
                    const std::size_t piece = std::min<std::size_t>(1 + rng() % 700, stream.size() - at);
                    const ssize_t n = ::write(pty.master(), stream.data() + at, piece);
                    // A write that takes nothing ends this round; the next call goes on from the
                    // same byte.
                    if (n <= 0) break;
                    at += static_cast<std::size_t>(n);
                }
                // The size is enough to stop waiting; the bytes are compared after the close.
                QFile f(QStringLiteral("ghc"));
                return at == stream.size() && f.size() == static_cast<qint64>(expected.size());
            },
            120000);
        EXPECT_TRUE(done);
        EXPECT_LE(mostLines, TForm1::kConsoleLineLimit);
        form.btnCloseFile->click();
    }
    QFile f(QStringLiteral("ghc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    EXPECT_TRUE(got == QByteArray::fromStdString(expected)) << got.size() << " of " << expected.size();
    QDir::setCurrent(previous);
}

}  // namespace
