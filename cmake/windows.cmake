# The Windows build, included by the top-level CMakeLists.txt: the platform
# layer's Win32 backend, the driver, the engine and orba-flash.exe, each
# .exe linked statically (see cmake/mingw-w64-x86_64.cmake).
add_subdirectory(platform)
add_subdirectory(serial)
add_subdirectory(download)
add_subdirectory(flash)

if(ORBA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
