/*
 * Polls for an active modal message box, records its text and clicks its default button. The timer
 * just queues Answer, with queued_ allowing one pending call at a time, while answering_ keeps a
 * nested pass from taking up the same box again.
 */
#include "tools/demo/DialogAnswerer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "window-qt/monu.h"

namespace unattended {

bool WaitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Timers and queued calls run inside this wait, so Answer can be entered again from here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

DialogAnswerer::DialogAnswerer(TForm1& form, int programmedWaitMs)
    : form_(form), programmedWaitMs_(programmedWaitMs) {
    // Queued, so the answer runs from the dialog's own event loop and not
    // inside whatever the timer interrupted.
    connect(&poll_, &QTimer::timeout, this, [this] {
        if (queued_) return;
        queued_ = true;
        QMetaObject::invokeMethod(this, [this] { Answer(); }, Qt::QueuedConnection);
    });
    poll_.start(20);
}

void DialogAnswerer::Answer() {
    // Cleared first so that polling goes on during the wait below and a different box opened
    // meanwhile is still answered.
    queued_ = false;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || answering_ == box) return;
    answering_ = box;
    shown << box->text();
    if (onShown) onShown(box->text());
    if (box->text() == QStringLiteral("Transfer Compelete"))
        WaitFor([this] { return form_.lblMessage->text() == QStringLiteral("Programming complete"); },
                programmedWaitMs_);
    // A later box may reuse this address and would otherwise be skipped.
    answering_ = nullptr;
    box->defaultButton()->click();
}

}  // namespace unattended
