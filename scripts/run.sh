#!/usr/bin/env bash
# Runs the tool. With a board mapped as COM1 it just runs it. Without one it
# starts the simulated board with a sample "os.hex.tmp" in a scratch folder:
# with a display, the tool opens and the board runs in this terminal (click
# Start, then press r here to reset the board); without one, the same job
# runs unattended and prints its outcome.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBA_RUN_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBA_BUILD_TESTS=OFF -DORBA_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" >"$build/last-build.log" 2>&1 || {
  cat "$build/last-build.log" >&2
  echo "the build failed" >&2
  exit 1
}
tool="$build/window-qt/orba-monitor"
tools="$build/tools"

user_map="${XDG_CONFIG_HOME:-$HOME/.config}/orba-monitor/devices/com1"
if [ -e "$user_map" ]; then
  echo "COM1 is $(readlink -f "$user_map"): running the tool on it."
  exec "$tool"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orba-run.XXXXXX")
config="$scratch/config"
mkdir -p "$config"
"$tools/orba-mkimage" --size 16K --record-bytes 32 --type 1 --out "$scratch/os.hex.tmp" --data-out "$scratch/data.bin"
board_args=(--config-home "$config" --com 1 --summary "$scratch/board-summary.txt" --flash-out "$scratch/flash.bin")
map="$config/orba-monitor/devices/com1"
wait_for_map() {
  for _ in $(seq 100); do [ -L "$map" ] && return 0; sleep 0.1; done
  echo "the simulated board did not come up" >&2
  return 1
}

echo "No board mapped as COM1: using the simulated board in $scratch"
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -t 0 ]; then
  echo "In the tool: click Start. Here: press r to reset the board, q to quit."
  # The tool starts once the board has mapped itself; closing it ends the board.
  ( wait_for_map && cd "$scratch" && XDG_CONFIG_HOME="$config" "$tool"; kill -TERM $$ 2>/dev/null ) &
  exec "$tools/orba-board-sim" "${board_args[@]}"
fi

echo "No display: running the download unattended."
"$tools/orba-board-sim" "${board_args[@]}" --no-stdin --quiet &
board=$!
trap 'kill -TERM $board 2>/dev/null || true' EXIT
wait_for_map
status=0
(cd "$scratch" && XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen \
  "$tools/orba-demo" --board-pid "$board" --picture "$scratch/window.png") || status=$?
kill -TERM "$board" && wait "$board" || true
trap - EXIT

echo "the board verified:"
grep -E '^(records|data_records|data_bytes|checksum_errors|framing_errors|end_records)=' "$scratch/board-summary.txt" | sed 's/^/  /'
if cmp -s "$scratch/flash.bin" "$scratch/data.bin"; then
  echo "  flash image equals the data of os.hex.tmp ($(stat -c %s "$scratch/data.bin") bytes)"
else
  echo "  flash image DIFFERS from the data of os.hex.tmp"
  status=1
fi
exit "$status"
