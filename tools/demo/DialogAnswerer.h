// Answers every message dialog the tool shows, as the user at the board
// would, and keeps what they said: for runs nobody watches (the demo, the
// benchmarks, the soak). While "Transfer Compelete" is up the download is
// still armed, which is when the board's closing "Program complete" line
// reaches it: that is awaited before the dialog is closed.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QMessageBox;
class TForm1;

namespace unattended {

// Runs the event loop until `done` or `ms` have passed; whether it was done.
bool WaitFor(const std::function<bool()>& done, int ms);

class DialogAnswerer : public QObject {
public:
    // Waits up to `programmedWaitMs` for "Programming complete".
    explicit DialogAnswerer(TForm1& form, int programmedWaitMs = 20000);
    QStringList shown;
    // Called with each dialog's text as it is seen.
    std::function<void(const QString& text)> onShown;

private:
    void Answer();

    TForm1& form_;
    int programmedWaitMs_;
    QTimer poll_;
    bool queued_ = false;
    QMessageBox* answering_ = nullptr;
};

}  // namespace unattended
