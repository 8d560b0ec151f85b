#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test headless.
#
#   scripts/test.sh              # what CI runs
#   scripts/test.sh --repeat N   # the same build, then the suite N times under
#                                # load, listing every failure (scripts/repeat-tests.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

repeat=
while (($# > 0)); do
  case $1 in
    --repeat) repeat=${2:-none}; shift $(($# > 1 ? 2 : 1)) ;;
    --repeat=*) repeat=${1#--repeat=}; shift ;;
    *) echo "usage: scripts/test.sh [--repeat N]" >&2; exit 2 ;;
  esac
done
if [[ -n $repeat ]] && ! [[ $repeat =~ ^[1-9][0-9]*$ ]]; then
  echo "scripts/test.sh: --repeat needs a positive number" >&2
  exit 2
fi

bash scripts/setup.sh

build=${ORBA_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORBA_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# The lab's kernel is fetched here, not inside a test's time limit.
bash scripts/lab.sh --build "$build" --prepare

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-"suppressions='$PWD/scripts/lsan.supp':print_suppressions=0"}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [[ -n $repeat ]]; then
  exec bash scripts/repeat-tests.sh "$repeat" "$build"
fi
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

# The Debian package, built as Debian builds one, and lintian and the
# validators on what it installs. The install into a clean Debian root
# (debootstrap, minutes and the mirror) is scripts/check-deb.sh's alone.
package_start=$SECONDS
bash scripts/check-deb.sh --no-root || status=$?
echo "scripts/test.sh: the Debian package and its checks took $((SECONDS - package_start)) s"

# Windows: the cross build, its suites and orba-flash.exe end to end under
# Wine (after the Linux suite: they share nothing, and COM1 of the Wine
# prefix is one link for all of them). Timed for the log.
windows_build=${ORBA_TEST_WINDOWS_BUILD_DIR:-build-test-windows}
windows_start=$SECONDS
bash scripts/build-windows.sh "$windows_build" -j"$(nproc)"
bash scripts/test-windows.sh "$windows_build" "$build" -j"$(nproc)" || status=$?
# The window driven under Wine and Xvfb by a Win32 test program.
bash tests/window-win32/window-under-wine.sh "$windows_build" "$build" || status=$?
# The installer over an older release, and its uninstaller.
bash tests/packaging/installer-under-wine.sh "$windows_build" || status=$?
echo "scripts/test.sh: the Windows build and tests took $((SECONDS - windows_start)) s"
exit $status
