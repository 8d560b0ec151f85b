// The application object: the title, and the standard error box for an
// exception that escapes an event handler.
#pragma once

#include <exception>

#include <QApplication>

class TApplication : public QApplication {
public:
    // The tool's title, used by its error boxes. Not set as Qt's display
    // name, which some platforms append to every window caption.
    static constexpr const char* kTitle = "Monitoring Program";

    TApplication(int& argc, char** argv);
    // Creates the main window (which opens the port), runs the event loop
    // until the window closes, and gives the exit code: always 0.
    // `port`, where given, is COM1 for this run (--port).
    int Run(std::string_view port = {});
    bool notify(QObject* receiver, QEvent* event) override;
    void ShowException(const std::exception& error);
};
