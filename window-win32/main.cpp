// orba-monitor.exe: the window on Windows. A GUI program has no console, so
// --help, --version and a bad command line answer in a message box.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "Version.h"
#include "platform/win32/ComPorts.h"
#include "window-win32/MainWindow.h"
#include "window-win32/WindowOptions.h"

namespace {

constexpr const wchar_t* kProgram = L"orba-monitor";

std::string Utf8(const wchar_t* wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, L'\0');
    if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), size);
    return out;
}

void Tell(const std::string& text, UINT icon) { ::MessageBoxW(nullptr, Wide(text).c_str(), kProgram, MB_OK | icon); }

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
    ::LocalFree(argv);

    const auto parsed = winapp::ParseOptions(args);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        Tell("orba-monitor: " + *problem + "\n\n" + winapp::kUsage, MB_ICONERROR);
        return 2;
    }
    const winapp::Options& options = std::get<winapp::Options>(parsed);
    if (options.help) {
        Tell(winapp::kUsage, MB_ICONINFORMATION);
        return 0;
    }
    if (options.version) {
        Tell("orba-monitor " ORBA_VERSION, MB_ICONINFORMATION);
        return 0;
    }
    if (options.port) {
        const auto device = platform::PortDevice(*options.port);
        if (!device) {
            Tell("orba-monitor: '" + *options.port + "' names no port (COM1 to COM256, or \\\\.\\NAME)",
                 MB_ICONERROR);
            return 2;
        }
        // This run only.
        platform::OverrideDevice(1, *device);
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    TForm1 form;
    if (!form.Create(instance, show)) return 1;
    return form.Run();
}
