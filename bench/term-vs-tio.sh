#!/usr/bin/env bash
# The terminal face's processor time per console byte, and its peak
# resident memory, beside tio's, in one run, on the same stream: a pseudo-terminal printing 80-character lines at
# 11,520 bytes a second (115200 baud) for 20 s, then a burst as fast as the
# reader takes it; each program writing into a tmux pane, then to
# /dev/null. Each way of showing beside tio's own: the lines as they come,
# with the time before each (orba-term --timestamp, tio -t), as hex
# (orba-term --hex, tio -x). A benchmark, not a test: it prints a table.
#
#   bench/term-vs-tio.sh [BUILD [MODE...]]   (default build-bench, a release
#                                             tree; modes plain timestamp hex)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
(($# > 0)) && shift
modes=("$@")
((${#modes[@]} > 0)) || modes=(plain timestamp hex)
term=$build/terminal/orba-term
seconds=${ORBA_BENCH_TERM_SECONDS:-20}
burst=${ORBA_BENCH_TERM_BURST:-4000000}
command -v tio >/dev/null || { echo "tio is not installed" >&2; exit 1; }

source "$root/bench/shell-support.sh"
tmux_workspace term

# One reader on one stream: prints its processor time in seconds and its
# peak resident memory in KiB.
measure() { # PROGRAM(term|tio) MODE SINK(pane|null) RATE AMOUNT
  local program=$1 mode=$2 sink=$3 rate=$4 amount=$5
  rm -f "$work/stream.in" "$work/stream.out"
  mkfifo "$work/stream.in"
  python3 "$root/bench/pty-stream.py" "$rate" "$amount" <"$work/stream.in" >"$work/stream.out" &
  local stream=$!
  exec 3>"$work/stream.in"
  within 100 test -s "$work/stream.out"
  local device
  device=$(head -1 "$work/stream.out")
  local command
  local -A term_flag=([plain]= [timestamp]=--timestamp [hex]=--hex)
  local -A tio_flag=([plain]= [timestamp]=-t [hex]=-x)
  case $program in
    term) command="'$term' --port '$device' --stay ${term_flag[$mode]}" ;;
    tio) command="tio --mute -b 57600 ${tio_flag[$mode]} '$device'" ;;
  esac
  if [[ $sink == null ]]; then
    # A terminal for input (tio needs one), output to /dev/null.
    command="$command >/dev/null 2>&1"
  fi
  tmux_ kill-server 2>/dev/null || true
  tmux_ new-session -d -x 120 -y 40 "exec bash --norc --noprofile -c \"exec $command\""
  local pid
  pid=$(tmux_ display -p '#{pane_pid}')
  # Up once it holds the device open.
  within 100 bash -c "ls -l /proc/$pid/fd 2>/dev/null | grep -q '$device'"
  echo go >&3
  within $((seconds * 10 + 600)) grep -qx 'done' "$work/stream.out"
  # Drained once its processor time stops growing.
  local after
  after=$(settled_cpu_ticks "$pid")
  local rss
  rss=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill -TERM "$pid" 2>/dev/null || true
  exec 3>&-
  wait "$stream" 2>/dev/null || true
  echo "$(echo "scale=3; $after / $(getconf CLK_TCK)" | bc) $rss"
}

paced_bytes=$((11520 * seconds))
printf '%-28s %12s %8s %8s %14s %10s %8s\n' "mode, stream, sink" "orba-term s" "tio s" "ratio" "orba-term KiB" "tio KiB" "ratio"
for mode in "${modes[@]}"; do
  for sink in pane null; do
    for stream in paced burst; do
      if [[ $stream == paced ]]; then rate=11520 amount=$seconds bytes=$paced_bytes; else rate=0 amount=$burst bytes=$burst; fi
      read -r t t_rss < <(measure term "$mode" "$sink" "$rate" "$amount")
      read -r o o_rss < <(measure tio "$mode" "$sink" "$rate" "$amount")
      ratio=$(echo "scale=2; $t / ($o + 0.0001)" | bc)
      rss_ratio=$(echo "scale=2; $t_rss / $o_rss" | bc)
      printf '%-28s %12s %8s %8s %14s %10s %8s   (%s bytes)\n' "$mode, $stream, $sink" "$t" "$o" "$ratio" "$t_rss" "$o_rss" \
        "$rss_ratio" "$bytes"
    done
  done
done
