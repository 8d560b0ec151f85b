// orba-monitor.exe: the window on Windows. A GUI program has no console, so
// --help, --version and a bad command line answer in a message box.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "Version.h"
#include "platform/PortList.h"
#include "platform/PortNames.h"
#include "platform/Services.h"
#include "platform/win32/WideText.h"
#include "window-win32/MainWindow.h"
#include "window-win32/RememberedPort.h"
#include "window-win32/WindowOptions.h"

namespace {

constexpr const wchar_t* kProgram = L"orba-monitor";

void Tell(const std::string& text, UINT icon) {
    ::MessageBoxW(nullptr, platform::Widen(text).c_str(), kProgram, MB_OK | icon);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    platform::SetProgramName("orba-monitor");
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::Narrow(argv[i]));
    ::LocalFree(argv);

    const auto parsed = window_win32::ParseOptions(args);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        Tell("orba-monitor: " + *problem + "\n\n" + window_win32::kUsage, MB_ICONERROR);
        return 2;
    }
    const window_win32::Options& options = std::get<window_win32::Options>(parsed);
    if (options.help) {
        Tell(window_win32::kUsage, MB_ICONINFORMATION);
        return 0;
    }
    if (options.version) {
        Tell("orba-monitor " ORBA_VERSION, MB_ICONINFORMATION);
        return 0;
    }
    if (options.list) {
        const std::vector<platform::ListedPort> ports = platform::ListPorts();
        Tell(options.json ? platform::PortListJson(ports) : platform::PortListText(ports), MB_ICONINFORMATION);
        return 0;
    }
    if (options.port) {
        const auto device = platform::PortDevice(*options.port);
        if (!device) {
            Tell("orba-monitor: " + platform::NamesNoPort(*options.port), MB_ICONERROR);
            return 2;
        }
        // This run only.
        platform::OverrideDevice(1, *device);
    } else if (const std::optional<std::string> kept = window_win32::RememberedPort()) {
        // The port chosen in an earlier run (RememberedPort checked it names one).
        platform::OverrideDevice(1, *platform::PortDevice(*kept));
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    TForm1 form;
    if (!form.Create(instance, show)) return 1;
    return form.Run();
}
