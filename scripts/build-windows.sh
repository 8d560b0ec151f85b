#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64: every
# target without Qt in it (the platform layer's Win32 backend, the driver,
# the engine, orba-flash.exe), each .exe static, needing no DLL beside it.
#
#   scripts/build-windows.sh [BUILD_DIR] [cmake --build options...]
#
# BUILD_DIR defaults to build-windows; orba-flash.exe lands in
# BUILD_DIR/flash/. The tests run under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-windows}
(($# > 0)) && shift

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "scripts/build-windows.sh: the mingw-w64 cross compiler is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${ORBA_WINDOWS_BUILD_TYPE:-Release} \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" "$@"
