#!/usr/bin/env bash
# The window's processor time beside CuteCom's, in one run, on the same
# stream: a pseudo-terminal printing 80-character lines at 11,520 bytes a
# second (115200 baud) for 20 s, each program alone with it on one X server
# (Xvfb), in interleaved rounds. CuteCom runs on the pseudo-terminal with
# a preloaded stand-in for the modem-line requests it makes, and its Open is
# pressed for it (xdotool). What is counted is the processor time from the
# stream's start until the program has drained it; the start-up is not.
# A benchmark, not a test: it prints a table.
#
#   bench/window-vs-cutecom.sh [BUILD]   (default build-bench, a release tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
monitor=$build/window-qt/orba-monitor
stand_in=$build/bench/libmodem_lines_stand_in.so
seconds=${ORBA_BENCH_WINDOW_SECONDS:-20}
rounds=${ORBA_BENCH_WINDOW_ROUNDS:-2}
for tool in cutecom xdotool Xvfb; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done
[[ -x $monitor && -f $stand_in ]] || { echo "build orba-monitor and modem_lines_stand_in in $build" >&2; exit 1; }

work=$(mktemp -d /tmp/orba-bench-window.XXXXXX)
xvfb_pid= program_pid= stream_pid=
cleanup() {
  set +e
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
  [[ -n $stream_pid ]] && wait "$stream_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/bench/shell-support.sh"

# A display of our own: the first free number from 90.
display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
within 100 xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }

# One program on one stream: prints "SECONDS PEAK_RSS_KB".
measure() { # PROGRAM(window|cutecom)
  local program=$1
  rm -f "$work/stream.in" "$work/stream.out"
  mkfifo "$work/stream.in"
  python3 "$root/bench/pty-stream.py" 11520 "$seconds" <"$work/stream.in" >"$work/stream.out" &
  stream_pid=$!
  exec 3>"$work/stream.in"
  within 100 test -s "$work/stream.out"
  local device
  device=$(head -1 "$work/stream.out")
  local home=$work/home-$program
  rm -rf "$home"
  mkdir -p "$home/config/CuteCom"
  case $program in
    window)
      XDG_CONFIG_HOME=$home/config "$monitor" --port "$device" >/dev/null 2>&1 &
      program_pid=$!
      ;;
    cutecom)
      # Its session: the device at 57600 8N1, as the window opens COM1.
      printf '[sessions]\n1\\BaudRate=57600\n1\\DataBits=8\n1\\Device=%s\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\name=Default\nsize=1\n' \
        "$device" >"$home/config/CuteCom/CuteCom5.conf"
      HOME=$home XDG_CONFIG_HOME=$home/config LD_PRELOAD=$stand_in cutecom >/dev/null 2>&1 &
      program_pid=$!
      local window
      within 100 bash -c "xdotool search --onlyvisible --pid $program_pid >/dev/null"
      window=$(xdotool search --onlyvisible --pid $program_pid | head -1)
      xdotool windowfocus --sync "$window"
      xdotool key alt+o
      ;;
  esac
  # Up once it holds the device open.
  within 100 bash -c "ls -l /proc/$program_pid/fd 2>/dev/null | grep -q '$device'" ||
    { echo "$program did not open $device" >&2; exit 1; }
  sleep 1
  local start
  start=$(cpu_ticks "$program_pid")
  echo go >&3
  within $((seconds * 10 + 600)) grep -qx 'done' "$work/stream.out"
  # Drained once its processor time stops growing.
  local after
  after=$(settled_cpu_ticks "$program_pid" 0.5)
  local peak
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$program_pid/status")
  kill -TERM "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=
  exec 3>&-
  wait "$stream_pid" 2>/dev/null || true
  stream_pid=
  echo "$(echo "scale=3; ($after - $start) / $(getconf CLK_TCK)" | bc) $peak"
}

printf '%-8s %14s %14s %8s %14s %14s %8s\n' round "window s" "CuteCom s" ratio "window KiB" "CuteCom KiB" ratio
for round in $(seq "$rounds"); do
  # Interleaved: the order turns each round.
  # In this shell, not a subshell: the clean-up knows what runs.
  if ((round % 2)); then order=(window cutecom); else order=(cutecom window); fi
  for program in "${order[@]}"; do measure "$program" >"$work/$program.result"; done
  read -r w wm <"$work/window.result"
  read -r c cm <"$work/cutecom.result"
  printf '%-8s %14s %14s %8s %14s %14s %8s\n' "$round" "$w" "$c" "$(echo "scale=2; $w / ($c + 0.0001)" | bc)" \
    "$wm" "$cm" "$(echo "scale=2; $wm / $cm" | bc)"
done
echo "($((11520 * seconds)) bytes a round at 11520 bytes a second; processor time from the stream's start until drained)"
