#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64: every
# target without Qt in it (the platform layer's Win32 backend, the driver,
# the engine, orba-flash.exe, the console core, its face in a console
# orba-term.exe, and the window in native controls, orba-monitor.exe), each
# .exe static, needing no DLL beside it; then packs the programs as a zip
# and as an installer (NSIS).
#
#   scripts/build-windows.sh [BUILD_DIR] [cmake --build options...]
#
# BUILD_DIR defaults to build-windows; orba-flash.exe lands in
# BUILD_DIR/flash/, orba-term.exe in BUILD_DIR/terminal/, orba-monitor.exe
# in BUILD_DIR/window-win32/, and
# orba-monitor-VERSION-windows.zip and orba-monitor-VERSION-setup.exe in
# BUILD_DIR. The tests run under Wine (scripts/test-windows.sh,
# tests/window-win32/window-under-wine.sh).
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

# The packages, once the programs are there (a build of chosen targets may
# leave them out).
monitor=$build/window-win32/orba-monitor.exe flasher=$build/flash/orba-flash.exe term=$build/terminal/orba-term.exe
if [[ -f $monitor && -f $flasher && -f $term ]]; then
  version=$(sed -n 's/^project(OrbaMonitor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  stage=$build/package/orba-monitor-$version
  rm -rf "$build/package"
  mkdir -p "$stage"
  cp "$monitor" "$flasher" "$term" "$stage/"
  sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
  out=$(cd "$build" && pwd)
  rm -f "$out/orba-monitor-$version-windows.zip"
  (cd "$build/package" && zip -q -r -X "$out/orba-monitor-$version-windows.zip" "orba-monitor-$version")
  makensis -V2 -DVERSION="$version" -DSOURCE="$out/package/orba-monitor-$version" -DOUTFILE="$out/orba-monitor-$version-setup.exe" \
    packaging/windows/orba-monitor.nsi
fi
