// orba-monitor.exe: the window on Windows. A GUI program has no console, so
// --help, --version and a bad command line answer in a message box.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "Version.h"
#include "console/Prologue.h"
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
    const console::PrologueAsk ask{options.help, options.version, options.list, options.json, &options.port};
    if (const auto answer = console::AnswerPrologue("orba-monitor", window_win32::kUsage, ask, 2)) {
        if (!answer->err.empty()) Tell(answer->err, MB_ICONERROR);
        else Tell(answer->out, MB_ICONINFORMATION);
        return answer->status;
    }
    // A --port is this run's only; without one, the port chosen in an
    // earlier run (RememberedPort checked it names one).
    std::string port;
    if (options.port) {
        port = *options.port;
    } else if (const std::optional<std::string> kept = window_win32::RememberedPort()) {
        port = *kept;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    TForm1 form(port);
    if (!form.Create(instance, show)) return 1;
    return form.Run();
}
