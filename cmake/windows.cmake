# The Windows build, included by the top-level CMakeLists.txt: the platform
# layer's Win32 backend, the driver, the engine, orba-flash.exe, the console
# core, its face in a console (orba-term.exe) and the window in native
# controls (orba-monitor.exe), each .exe linked statically (see
# cmake/mingw-w64-x86_64.cmake).
add_subdirectory(platform)
add_subdirectory(serial)
add_subdirectory(download)
add_subdirectory(flash)
add_subdirectory(console)
add_subdirectory(cli)
add_subdirectory(terminal)
add_subdirectory(window-win32)

if(ORBA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
  add_subdirectory(tests/window-win32)
endif()
