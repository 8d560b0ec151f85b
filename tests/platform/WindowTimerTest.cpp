// Hidden windows and their timers on the Qt event loop.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

#include "platform/Services.h"
#include "tests/support/EventLoopUntil.h"
#include "tests/support/WindowSystemQueue.h"

namespace {

using platform::Message;
using platform::WindowHandle;

using testsupport::RunUntil;

class WindowTimerTest : public testing::Test {
protected:
    std::unique_ptr<platform::Loop> services_ = platform::CreateNativeLoop();
};

TEST_F(WindowTimerTest, TicksReachTheProcedureAsTimerMessages) {
    std::vector<Message> messages;
    const WindowHandle w = services_->CreateHiddenWindow([&](Message& m) { messages.push_back(m); });
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(services_->SetTimer(w, 7, 10));
    ASSERT_TRUE(RunUntil([&] { return messages.size() >= 3; }));
    for (const Message& m : messages) {
        EXPECT_EQ(m.Msg, platform::kWmTimer);
        EXPECT_EQ(m.WParam, 7u);
        EXPECT_EQ(m.LParam, 0);
    }
    EXPECT_TRUE(services_->KillTimer(w, 7));
    EXPECT_FALSE(services_->KillTimer(w, 7));
    services_->DestroyWindow(w);
}

// The driver's receive handler opens a modal dialog from inside a tick; the
// lines that arrive meanwhile must still be polled.
TEST_F(WindowTimerTest, TicksGoOnInsideAModalDialogOpenedFromATick) {
    constexpr int kNestedTicks = 3;
    int depth = 0, nested = 0, outerCalls = 0;
    QDialog* open = nullptr;
    const WindowHandle w = services_->CreateHiddenWindow([&](Message&) {
        if (depth > 0) {
            if (++nested == kNestedTicks) open->accept();
            return;
        }
        ++outerCalls;
        ++depth;
        QDialog dialog;
        open = &dialog;
        QTimer::singleShot(5000, &dialog, &QDialog::reject);  // a safety net, not a wait
        dialog.exec();
        open = nullptr;
        --depth;
    });
    ASSERT_TRUE(services_->SetTimer(w, 1, 10));
    ASSERT_TRUE(RunUntil([&] { return outerCalls > 0 && depth == 0; }));
    EXPECT_EQ(nested, kNestedTicks);
    services_->DestroyWindow(w);
}

TEST_F(WindowTimerTest, ProcedureMayDestroyItsOwnWindow) {
    int calls = 0, clockTicks = 0;
    WindowHandle self = 0;
    self = services_->CreateHiddenWindow([&](Message&) {
        ++calls;
        services_->DestroyWindow(self);
        EXPECT_FALSE(services_->SetTimer(self, 1, 10));
    });
    const WindowHandle clock = services_->CreateHiddenWindow([&](Message&) { ++clockTicks; });
    ASSERT_TRUE(services_->SetTimer(self, 1, 10));
    ASSERT_TRUE(services_->SetTimer(clock, 1, 10));
    ASSERT_TRUE(RunUntil([&] { return calls > 0 && clockTicks >= 5; }));
    EXPECT_EQ(calls, 1);
    services_->DestroyWindow(clock);
}

// Destroyed by a tick nested inside its own procedure: the window outlives
// the outer call (the sanitizer build checks that nothing freed is touched).
TEST_F(WindowTimerTest, WindowDestroyedByANestedTickOutlivesTheOuterCall) {
    int depth = 0, calls = 0, clockTicks = 0;
    bool outerReturned = false;
    WindowHandle self = 0;
    self = services_->CreateHiddenWindow([&](Message&) {
        ++calls;
        if (depth > 0) {
            services_->DestroyWindow(self);
            return;
        }
        ++depth;
        QEventLoop nested;
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);  // a safety net, not a wait
        const WindowHandle watcher = services_->CreateHiddenWindow([&](Message&) {
            if (calls >= 2) nested.quit();
        });
        services_->SetTimer(watcher, 1, 10);
        nested.exec();
        services_->DestroyWindow(watcher);
        --depth;
        outerReturned = true;
    });
    const WindowHandle clock = services_->CreateHiddenWindow([&](Message&) { ++clockTicks; });
    ASSERT_TRUE(services_->SetTimer(self, 1, 10));
    ASSERT_TRUE(services_->SetTimer(clock, 1, 10));
    ASSERT_TRUE(RunUntil([&] { return outerReturned && clockTicks >= 5; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(services_->SetTimer(self, 1, 10));
    services_->DestroyWindow(clock);
}

TEST_F(WindowTimerTest, UnknownWindowsAndTimersAreRefused) {
    const WindowHandle w = services_->CreateHiddenWindow([](Message&) {});
    EXPECT_FALSE(services_->KillTimer(w, 1));
    EXPECT_FALSE(services_->SetTimer(w + 100, 1, 10));
    services_->DestroyWindow(w);
    EXPECT_FALSE(services_->SetTimer(w, 1, 10));
    services_->DestroyWindow(w);  // a second time does nothing
    EXPECT_EQ(services_->DefWindowProc(w, 0x0010, 1, 2), 0);
}

// Takes over the first firing of a hidden window's Qt timer and runs a
// scenario with the window and the timer event instead, before the event
// loop delivers any posted event.
class SteeredFiring : public QObject {
public:
    explicit SteeredFiring(std::function<void(QObject* window, QEvent* timerEvent)> scenario)
        : scenario_(std::move(scenario)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~SteeredFiring() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool done = false;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // The hidden window is a plain QObject; Qt's own timed objects are not.
        if (done || event->type() != QEvent::Timer || receiver->metaObject() != &QObject::staticMetaObject)
            return false;
        done = true;
        scenario_(receiver, event);
        return true;
    }

private:
    std::function<void(QObject*, QEvent*)> scenario_;
};

TEST_F(WindowTimerTest, WaitingTicksNeverPileUpAndAreDroppedWithTheirTimer) {
    const struct {
        const char* what;
        int firings;  // of the Qt timer before the event loop gets round to its posted events
        std::function<void(platform::Loop&, WindowHandle)> afterwards;
        int delivered;
    } cases[] = {
        {"fired once", 1, [](auto&, WindowHandle) {}, 1},
        {"fired three times", 3, [](auto&, WindowHandle) {}, 1},
        {"killed", 1, [](auto& s, WindowHandle w) { s.KillTimer(w, 1); }, 0},
        {"restarted", 1, [](auto& s, WindowHandle w) { s.SetTimer(w, 1, 100000); }, 0},
        {"window destroyed", 1, [](auto& s, WindowHandle w) { s.DestroyWindow(w); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int delivered = 0, beforePosted = -1, afterPosted = -1;
        const WindowHandle w = services_->CreateHiddenWindow([&](Message&) { ++delivered; });
        SteeredFiring firing([&](QObject* window, QEvent* timerEvent) {
            for (int i = 0; i < c.firings; ++i) window->event(timerEvent);
            c.afterwards(*services_, w);
            beforePosted = delivered;
            QCoreApplication::sendPostedEvents();
            afterPosted = delivered;
        });
        ASSERT_TRUE(services_->SetTimer(w, 1, 10));
        ASSERT_TRUE(RunUntil([&] { return firing.done; }));
        EXPECT_EQ(beforePosted, 0);
        EXPECT_EQ(afterPosted, c.delivered);
        services_->DestroyWindow(w);
    }
}

// ---- A long job that keeps the windows alive ----------------------------------

class PaintCounter : public QWidget {
public:
    int paints = 0;
    bool closeAsked = false;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    void closeEvent(QCloseEvent* event) override {
        closeAsked = true;
        event->ignore();
    }
};

bool ShowAndWaitForExposure(QWidget& widget) {
    widget.resize(120, 40);
    widget.show();
    return RunUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); });
}

// Calls KeepWindowsAlive back to back, as a job between its steps, until Qt's
// own timers have come round `firings` times (five seconds at most).
int KeepAliveForTimerFirings(platform::Loop& services, int firings,
                             const std::function<void(int firing)>& onFiring = {}) {
    int fired = 0;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        ++fired;
        if (onFiring) onFiring(fired);
    });
    clock.start(5);
    QElapsedTimer limit;
    limit.start();
    while (fired < firings && limit.elapsed() < 5000) services.KeepWindowsAlive();
    return fired;
}

// The image transfer runs inside a tick and keeps the windows alive as it
// goes: the windows repaint and Qt's timers run, but no tick of any hidden
// window reaches its procedure, not even of a window made meanwhile, until
// the job returns; then the held ticks come.
TEST_F(WindowTimerTest, TicksWaitWhileAJobInsideATickKeepsTheWindowsAlive) {
    PaintCounter widget;
    ASSERT_TRUE(ShowAndWaitForExposure(widget));
    int jobCalls = 0, nestedCalls = 0, otherTicks = 0, lateTicks = 0;
    struct {
        bool done = false;
        int firings = 0, paints = 0, otherTicks = 0, lateTicks = 0;
    } job;
    bool inJob = false;
    WindowHandle late = 0;
    const WindowHandle other = services_->CreateHiddenWindow([&](Message&) { ++otherTicks; });
    const WindowHandle busy = services_->CreateHiddenWindow([&](Message&) {
        if (inJob) ++nestedCalls;
        if (inJob || ++jobCalls > 1) return;
        inJob = true;
        const int paintsBefore = widget.paints, otherBefore = otherTicks;
        widget.update();
        job.firings = KeepAliveForTimerFirings(*services_, 20, [&](int firing) {
            if (firing != 3) return;
            late = services_->CreateHiddenWindow([&](Message&) { ++lateTicks; });
            services_->SetTimer(late, 1, 10);
        });
        job = {true, job.firings, widget.paints - paintsBefore, otherTicks - otherBefore, lateTicks};
        inJob = false;
    });
    ASSERT_TRUE(services_->SetTimer(busy, 1, 10));
    ASSERT_TRUE(services_->SetTimer(other, 1, 10));
    ASSERT_TRUE(RunUntil([&] { return job.done && jobCalls >= 2 && otherTicks > 0 && lateTicks > 0; }));
    EXPECT_EQ(job.firings, 20);
    EXPECT_GT(job.paints, 0);
    EXPECT_EQ(nestedCalls, 0);
    EXPECT_EQ(job.otherTicks, 0);
    EXPECT_EQ(job.lateTicks, 0);
    services_->DestroyWindow(late);
    services_->DestroyWindow(other);
    services_->DestroyWindow(busy);
}

// A tick that comes due during a pass is posted again afterwards, so it is
// not lost; a timer killed or restarted meanwhile, or its window destroyed,
// takes it along.
TEST_F(WindowTimerTest, AHeldTickWaitsForTheEventLoopAndGoesWithItsTimer) {
    const struct {
        const char* what;
        std::function<void(platform::Loop&, WindowHandle)> duringPass;
        int delivered;
    } cases[] = {
        {"left alone", [](auto&, WindowHandle) {}, 1},
        {"killed", [](auto& s, WindowHandle w) { s.KillTimer(w, 1); }, 0},
        {"restarted", [](auto& s, WindowHandle w) { s.SetTimer(w, 1, 100000); }, 0},
        {"window destroyed", [](auto& s, WindowHandle w) { s.DestroyWindow(w); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int delivered = 0, afterPass = -1, afterLoop = -1;
        bool ranInPass = false;
        const WindowHandle w = services_->CreateHiddenWindow([&](Message&) { ++delivered; });
        SteeredFiring firing([&](QObject* window, QEvent* timerEvent) {
            window->event(timerEvent);  // its tick waits in the queue
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    ranInPass = true;
                    c.duringPass(*services_, w);
                },
                Qt::QueuedConnection);
            services_->KeepWindowsAlive();
            afterPass = delivered;
            QCoreApplication::sendPostedEvents();
            afterLoop = delivered;
        });
        ASSERT_TRUE(services_->SetTimer(w, 1, 10));
        ASSERT_TRUE(RunUntil([&] { return firing.done; }));
        EXPECT_TRUE(ranInPass);
        EXPECT_EQ(afterPass, 0);
        EXPECT_EQ(afterLoop, c.delivered);
        services_->DestroyWindow(w);
    }
}

// Qt keeps the input of a pass that excludes it queued rather than dropping
// it, the close box among it; DeliverHeldInput hands it over while the ticks
// still wait.
TEST_F(WindowTimerTest, InputWaitsForDeliverHeldInputTicksForTheEventLoop) {
    QLineEdit edit;
    PaintCounter other;
    ASSERT_TRUE(ShowAndWaitForExposure(edit));
    ASSERT_TRUE(ShowAndWaitForExposure(other));
    edit.setFocus();
    int ticks = 0;
    const WindowHandle w = services_->CreateHiddenWindow([&](Message&) { ++ticks; });
    ASSERT_TRUE(services_->SetTimer(w, 1, 10));

    // The test itself is the job here: it does not return to the event loop.
    QueueKeyClick(edit.windowHandle(), Qt::Key_A, QStringLiteral("a"));
    QueueCloseRequest(other.windowHandle());
    EXPECT_EQ(KeepAliveForTimerFirings(*services_, 10), 10);
    EXPECT_EQ(edit.text(), QString());
    EXPECT_FALSE(other.closeAsked);

    services_->DeliverHeldInput();
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
    EXPECT_TRUE(other.closeAsked);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(RunUntil([&] { return ticks > 0; }));
    services_->DestroyWindow(w);
}

}  // namespace
