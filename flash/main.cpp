// orba-flash: the window's flash download from a terminal or a script, with
// an exit status that says how it ended (see --help).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include "flash/ExitStatus.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "flash/InterruptWatch.h"
#include "flash/JsonReport.h"
#include "platform/ReconnectingServices.h"
#include "platform/SystemServices.h"
#include "platform/linux/DeviceMap.h"

namespace {

bool WriteJson(const std::string& path, const QByteArray& json) {
    QSaveFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = flash::ParseFlashOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::cerr << "orba-flash: " << *problem << "\nTry 'orba-flash --help' for more information.\n";
        return flash::kBadArguments;
    }
    const flash::FlashOptions& options = std::get<flash::FlashOptions>(parsed);
    if (options.help) {
        std::cout << flash::FlashUsage();
        return flash::kFlashed;
    }
    if (options.version) {
        std::cout << "orba-flash " ORBA_VERSION "\n";
        return flash::kFlashed;
    }
    if (!platform::PortDevice(options.port)) {
        std::cerr << "orba-flash: '" << options.port
                  << "' names no port (COM1 to COM256, a device path, rfc2217://HOST:PORT or tcp://HOST:PORT)\nTry 'orba-flash --help' for more "
                     "information.\n";
        return flash::kBadArguments;
    }

    flash::InterruptWatch interrupts;
    // The driver's polls run on Qt event-loop timers; nothing here needs a
    // GUI, so the core application does, with or without a display.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orba-flash"));
    if (auto* reconnecting = dynamic_cast<platform::ReconnectingServices*>(&platform::Services()))
        reconnecting->SetReporter([](const std::string& line) { std::cerr << "orba-flash: " << line << std::endl; });

    flash::FlashRun run(options, interrupts.fd(), ::isatty(STDERR_FILENO) == 1, std::cout, std::cerr);
    const flash::ExitStatus status = run.Run();
    if (options.json && !WriteJson(*options.json, flash::JsonReport(run.report())))
        std::cerr << "orba-flash: cannot write " << *options.json << "\n";
    return status;
}
