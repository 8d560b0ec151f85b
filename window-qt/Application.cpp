/*
 * Runs the main window and turns standard exceptions into an error box, both those from event
 * handlers and those from outside them.
 */
#include "window-qt/Application.h"

#include <QMessageBox>

#include "platform/linux/DesktopBeep.h"
#include "window-qt/monu.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    platform::SetDesktopBeep(&QApplication::beep);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // An exception must not unwind through the event loop: show it and go on.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    }
    // Reached only after an exception; the event counts as not handled.
    return false;
}

void TApplication::ShowException(const std::exception& error) {
    QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), QString::fromLocal8Bit(error.what()));
}

int TApplication::Run(std::string_view port) {
    try {
        // Built inside the try because its constructor runs before the event loop, where notify
        // cannot catch for it.
        TForm1 form(nullptr, port);
        form.show();
        exec();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    return 0;
}
