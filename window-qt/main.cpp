#include <iostream>
#include <string>
#include <vector>

#include "platform/PortList.h"
#include "platform/PortNames.h"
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
    if (options.help) {
        std::cout << kWindowUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "orba-monitor " ORBA_VERSION "\n";
        return 0;
    }
    if (options.list) {
        const std::vector<platform::ListedPort> ports = platform::ListPorts();
        std::cout << (options.json ? platform::PortListJson(ports) : platform::PortListText(ports));
        return 0;
    }
    if (options.port) {
        const auto device = platform::PortDevice(*options.port);
        if (!device) {
            std::cerr << "orba-monitor: " << platform::NamesNoPort(*options.port)
                      << "\nTry 'orba-monitor --help' for more information.\n";
            return 2;
        }
        // This run only: the map on disk stays as it is.
        platform::OverrideDevice(1, *device);
    }

    TApplication application(argc, argv);
    TApplication::setApplicationName(QStringLiteral("orba-monitor"));
    return application.Run();
}
