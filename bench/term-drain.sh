#!/usr/bin/env bash
# How fast a terminal reader drains a board that prints as fast as it can:
# a pseudo-terminal whose far end writes TOTAL bytes of 80-character lines
# unpaced; the reader shows them in a tmux pane, then writes them to
# /dev/null. For each orba-term given (a release tree's, or several, e.g.
# before and after a change) and for tio, on the same stream, in interleaved
# rounds: the wall time until the writer is done (the reader has taken all
# but what the pseudo-terminal holds) and the reader's processor time. A
# benchmark, not a test: it prints a table.
#
#   bench/term-drain.sh [BUILD...]   (default build-bench; ORBA_BENCH_DRAIN_BYTES
#                                     1638400, ORBA_BENCH_DRAIN_ROUNDS 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@")
((${#builds[@]} > 0)) || builds=("$root/build-bench")
total=${ORBA_BENCH_DRAIN_BYTES:-1638400}
rounds=${ORBA_BENCH_DRAIN_ROUNDS:-2}
command -v tio >/dev/null || { echo "tio is not installed" >&2; exit 1; }

source "$root/bench/shell-support.sh"
tmux_workspace drain
now() { date +%s.%N; }

# One reader on one stream: prints the wall seconds to drain and its
# processor seconds.
measure() { # COMMAND SINK(pane|null)
  local command=$1 sink=$2
  rm -f "$work/stream.in" "$work/stream.out"
  mkfifo "$work/stream.in"
  python3 "$root/bench/pty-stream.py" 0 "$total" <"$work/stream.in" >"$work/stream.out" &
  local stream=$!
  exec 3>"$work/stream.in"
  within 100 test -s "$work/stream.out"
  local device
  device=$(head -1 "$work/stream.out")
  command=${command//DEVICE/$device}
  [[ $sink == null ]] && command="$command >/dev/null 2>&1"
  tmux_ kill-server 2>/dev/null || true
  tmux_ new-session -d -x 120 -y 40 "exec bash --norc --noprofile -c \"exec $command\""
  local pid
  pid=$(tmux_ display -p '#{pane_pid}')
  within 100 bash -c "ls -l /proc/$pid/fd 2>/dev/null | grep -q '$device'"
  local start end
  start=$(now)
  echo go >&3
  until grep -qx 'done' "$work/stream.out"; do sleep 0.02; done
  end=$(now)
  local after
  after=$(settled_cpu_ticks "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  exec 3>&-
  wait "$stream" 2>/dev/null || true
  echo "$(echo "$end - $start" | bc) $(echo "scale=3; $after / $(getconf CLK_TCK)" | bc)"
}

printf '%-8s %-6s %-40s %10s %10s\n' round sink reader "wall s" "cpu s"
for ((round = 1; round <= rounds; round++)); do
  for sink in pane null; do
    for build in "${builds[@]}"; do
      read -r wall cpu < <(measure "'$build/terminal/orba-term' --port 'DEVICE' --stay" "$sink")
      printf '%-8s %-6s %-40s %10s %10s\n' "$round" "$sink" "orba-term ($(basename "$(dirname "$build")")/$(basename "$build"))" "$wall" "$cpu"
    done
    read -r wall cpu < <(measure "tio --mute -b 57600 'DEVICE'" "$sink")
    printf '%-8s %-6s %-40s %10s %10s\n' "$round" "$sink" tio "$wall" "$cpu"
  done
done
