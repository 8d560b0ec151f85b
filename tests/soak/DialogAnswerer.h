// Answers every message dialog the tool shows, as the user at the board
// would, and keeps what they said. While "Transfer Compelete" is up the
// download is still armed, which is when the board's closing "Program
// complete" line reaches it: that is awaited before the dialog is closed.
#pragma once

#include <functional>

#include <QObject>
#include <QStringList>
#include <QTimer>

class QMessageBox;
class TForm1;

namespace soak {

// Runs the event loop until `done` or `ms` have passed; whether it was done.
bool WaitFor(const std::function<bool()>& done, int ms);

class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(TForm1& form);
    QStringList shown;

private:
    void Answer();

    TForm1& form_;
    QTimer poll_;
    bool queued_ = false;
    QMessageBox* answering_ = nullptr;
};

}  // namespace soak
