#!/usr/bin/env bash
# Runs the Windows tests under Wine: the cross-built suites (scripts/
# build-windows.sh) through CTest, and orba-flash.exe and orba-term.exe end
# to end against the simulated board. Wine runs only inside a private mount namespace in which
# the machine's serial device nodes are /dev/null (scripts/wine-env.sh), with
# one persistent wineserver that is ended however this script ends.
#
#   scripts/test-windows.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [ctest options...]
#
# The Linux build provides the simulated board, the image generator, the
# pseudo-terminal relay and the end-to-end test that drives both programs.
# ORBA_WINE_E2E_FILTER (a gtest filter) and ORBA_WINE_E2E_REPEAT (a count)
# narrow and repeat the end-to-end cases.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)); then
  echo "usage: scripts/test-windows.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [ctest options...]" >&2
  exit 2
fi
windows_build=$(realpath "$1")
linux_build=$(realpath "$2")
shift 2

export ORBA_WINE_DIR=$windows_build/wine
source scripts/wine-env.sh
orba_wine_enter "$windows_build" "$linux_build" "$@"

relay_pid=
cleanup() {
  if [[ -n $relay_pid ]]; then
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
  fi
  orba_wine_stop
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
orba_wine_prefix

# The far end of COM1 for the platform contract tests.
rm -f "$ORBA_WINE_DIR/relay-port"
"$linux_build/tools/orba-pty-relay" --link "$ORBA_WINE_COM1" --port-file "$ORBA_WINE_DIR/relay-port" &
relay_pid=$!
for _ in $(seq 100); do
  [[ -s $ORBA_WINE_DIR/relay-port ]] && break
  sleep 0.05
done
export ORBA_PTY_RELAY_PORT
ORBA_PTY_RELAY_PORT=$(cat "$ORBA_WINE_DIR/relay-port")

status=0
ctest --test-dir "$windows_build" --output-on-failure "$@" || status=$?

# orba-flash.exe and orba-term.exe end to end, driven from the Linux side: the board holds the
# pseudo-terminal that COM1 leads to.
kill "$relay_pid" 2>/dev/null || true
wait "$relay_pid" 2>/dev/null || true
relay_pid=
export ORBA_FLASH_EXE=$windows_build/flash/orba-flash.exe
export ORBA_TERM_EXE=$windows_build/terminal/orba-term.exe
export ORBA_TOOLS_DIR=$linux_build/tools
export QT_QPA_PLATFORM=offscreen
e2e_filter=()
[[ -n ${ORBA_WINE_E2E_FILTER:-} ]] && e2e_filter=(--gtest_filter="$ORBA_WINE_E2E_FILTER")
"$linux_build/tests/windows/linux/wine_flash_test" "${e2e_filter[@]}" ${ORBA_WINE_E2E_REPEAT:+--gtest_repeat=$ORBA_WINE_E2E_REPEAT} || status=$?
exit $status
