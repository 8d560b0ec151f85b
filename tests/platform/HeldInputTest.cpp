// Input held back by the passes of a long job reaches its window at the
// job's end, whatever else happened (or did not) meanwhile: the delivery
// does not depend on some other event waking the event loop first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "platform/Services.h"
#include "tests/support/WindowSystemQueue.h"

namespace {

// Takes keys and nothing else: no cursor blinking, no repaints of its own
// that would wake the event loop by chance.
class KeySink : public QWidget {
public:
    KeySink() { setFocusPolicy(Qt::StrongFocus); }
    QString typed;

protected:
    void keyPressEvent(QKeyEvent* event) override { typed += event->text(); }
};

TEST(HeldInputTest, KeysHeldThroughPassesWithNothingElseGoingOnAreDeliveredAtTheEnd) {
    const std::unique_ptr<platform::Loop> services = platform::CreateNativeLoop();
    KeySink sink;
    sink.show();
    QElapsedTimer waited;
    waited.start();
    while (!(sink.windowHandle() && sink.windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(sink.windowHandle() && sink.windowHandle()->isExposed());
    sink.setFocus();
    QCoreApplication::processEvents();

    for (const int passesBetween : {0, 1, 3}) {
        SCOPED_TRACE(passesBetween);
        sink.typed.clear();
        QueueKeyClick(sink.windowHandle(), Qt::Key_A, QStringLiteral("a"));
        QueueKeyClick(sink.windowHandle(), Qt::Key_Return, QStringLiteral("\r"));
        // The job's passes: the first takes the wake-up the queued keys
        // brought, the others find nothing new.
        for (int i = 0; i < passesBetween; ++i) services->KeepWindowsAlive();
        EXPECT_EQ(sink.typed, QString()) << "held while the job runs";
        services->DeliverHeldInput();
        EXPECT_EQ(sink.typed, QStringLiteral("a\r")) << "handed over at the job's end, in one go";
    }
}

}  // namespace
