#include <iostream>
#include <string>
#include <vector>

#include "console/Prologue.h"
#include "platform/Services.h"
#include "window-qt/Application.h"
#include "window-qt/WindowOptions.h"

int main(int argc, char** argv) {
    platform::SetProgramName("orba-monitor");
    // Before the application object: --help and --version work without a
    // display.
    const auto parsed = ParseWindowOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::cerr << "orba-monitor: " << *problem << "\nTry 'orba-monitor --help' for more information.\n";
        return 2;
    }
    const console::WindowOptions& options = std::get<console::WindowOptions>(parsed);
    const console::PrologueAsk ask{options.help, options.version, options.list, options.json, &options.port};
    if (const auto answer = console::AnswerPrologue("orba-monitor", kWindowUsage, ask, 2)) {
        std::cout << answer->out;
        std::cerr << answer->err;
        return answer->status;
    }

    TApplication application(argc, argv);
    TApplication::setApplicationName(QStringLiteral("orba-monitor"));
    // A --port is this run's only: the map on disk stays as it is.
    return application.Run(options.port.value_or(std::string()));
}
