// A second copy of the tool, for the two-process test: builds and shows the
// main window as the tool does at start (which opens COM1), prints what its
// status line says, and exits.
#include <QLabel>

#include <cstdio>

#include "window-qt/Application.h"
#include "window-qt/monu.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TApplication::setApplicationName(QStringLiteral("orba-monitor"));
    TForm1 form;
    form.show();
    std::printf("%s\n", form.lblMessage->text().toUtf8().constData());
    return 0;
}
