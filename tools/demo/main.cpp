// orba-demo: runs the whole job on a simulated board without anybody at the
// keyboard, for the README's run command on a machine without a display.
// It shows the board's banner in the console, arms the download, resets the
// board, answers the dialogs, and prints what happened; the board's own
// verdict is read by the caller from the board's summary.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <iostream>

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "window-qt/Application.h"
#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "tools/demo/DialogAnswerer.h"

namespace {

using unattended::DialogAnswerer;
using unattended::WaitFor;

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Runs a flash download on the simulated board, unattended."));
    options.addHelpOption();
    options.addOption({QStringLiteral("board-pid"), QStringLiteral("The simulated board's process; reset by SIGUSR1."),
                       QStringLiteral("pid")});
    options.addOption({QStringLiteral("picture"), QStringLiteral("Where to save a picture of the window at the end."),
                       QStringLiteral("png")});
    options.addOption({QStringLiteral("timeout"), QStringLiteral("Seconds to allow the download (default 300)."),
                       QStringLiteral("s"), QStringLiteral("300")});
    options.process(app);
    const pid_t board = options.value(QStringLiteral("board-pid")).toInt();
    if (board <= 0) {
        std::cerr << "orba-demo: --board-pid is required\n";
        return 2;
    }
    auto reset = [board] { return ::kill(board, SIGUSR1) == 0; };

    TForm1 form;
    form.show();
    DialogAnswerer dialogs(form, 10000);
    dialogs.onShown = [](const QString& text) { std::cout << "dialog: " << text.toStdString() << std::endl; };
    std::cout << "status: " << form.lblMessage->text().toStdString() << std::endl;
    if (!form.SerialDriver->IsOpen()) return 1;

    // The console first: the board's banner after a reset.
    bool ok = reset() && WaitFor([&] { return form.RxMemo->toPlainText().contains(QStringLiteral("vmfltot")); }, 10000);

    // Then the download: Start, reset, and the dialogue does the rest.
    if (ok) {
        std::cout << "clicking Start, resetting the board" << std::endl;
        form.Connect->click();
        // Done when disarmed; any other dialog is a failure that leaves the
        // download armed.
        auto failed = [&] {
            return std::any_of(dialogs.shown.begin(), dialogs.shown.end(),
                               [](const QString& text) { return text != QStringLiteral("Transfer Compelete"); });
        };
        const int limit = options.value(QStringLiteral("timeout")).toInt() * 1000;
        ok = reset() && WaitFor([&] { return !form.downloadMode() || failed(); }, limit) && !failed();
    }
    WaitFor([] { return false; }, 300);  // let the last lines arrive

    std::cout << "console:\n";
    for (const QString& line : form.RxMemo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        std::cout << "  | " << line.toStdString() << "\n";
    std::cout << "status: " << form.lblMessage->text().toStdString() << std::endl;
    ok = ok && form.lblMessage->text() == QStringLiteral("Programming complete");

    if (options.isSet(QStringLiteral("picture"))) {
        const QString path = options.value(QStringLiteral("picture"));
        if (form.grab().save(path))
            std::cout << "picture of the window: " << path.toStdString() << std::endl;
        else
            std::cerr << "orba-demo: could not save " << path.toStdString() << "\n";
    }
    form.QuitClick(nullptr);
    std::cout << (ok ? "download: done" : "download: FAILED") << std::endl;
    return ok ? 0 : 1;
}
