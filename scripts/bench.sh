#!/usr/bin/env bash
# Builds a release tree with the benchmarks, runs every one of them and ends
# with a table of the figures (docs/performance.md says what each means).
#
#   scripts/bench.sh                     short durations: a few minutes
#   ORBA_BENCH_FULL=1 scripts/bench.sh   full ones: 1 MiB paced downloads, a 60 s flood
#
# Overridable: ORBA_BENCH_BUILD_DIR (build-bench), ORBA_BENCH_PROFILE=0 (no
# strace/perf profile of the send path), and the per-benchmark durations
# listed in bench/bench_line.cpp. Everything is also kept in a log file in the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${ORBA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBA_BUILD_TESTS=OFF -DORBA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target orba_bench_receive orba_bench_send orba_bench_console orba_bench_line \
  orba_bench_port_loss orba_bench_farm orba_bench_port_list orba_bench_station
bench="$build/bench"
log="$build/bench-$(date +%Y%m%d-%H%M%S).log"
export QT_QPA_PLATFORM=offscreen

section() { printf '\n== %s\n' "$*"; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

{
  section "machine"
  echo "cores: $(nproc); kernel: $(uname -r); CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
  echo "load average before: $(loadavg)"
  echo "mode: $([ "${ORBA_BENCH_FULL:-0}" != 0 ] && echo full || echo short)"

  section "receive path (line assembly, text conversion)"
  "$bench/orba_bench_receive" --benchmark_color=false

  section "1. send path: one byte per SendData"
  "$bench/orba_bench_send" --benchmark_color=false

  if [ "${ORBA_BENCH_PROFILE:-1}" != 0 ]; then
    bytes=200000
    if command -v strace >/dev/null; then
      section "1. system calls per byte sent (strace -c, sending thread only)"
      for path in driver reference; do
        strace -c -o "$build/strace-$path-0.txt" "$bench/orba_bench_send" --probe "$path" 0 >/dev/null
        strace -c -o "$build/strace-$path.txt" "$bench/orba_bench_send" --probe "$path" "$bytes" >/dev/null
        base=$(awk '$NF == "total" { print $4 }' "$build/strace-$path-0.txt")
        total=$(awk '$NF == "total" { print $4 }' "$build/strace-$path.txt")
        echo "$path: $(awk -v t="$total" -v b="$base" -v n="$bytes" 'BEGIN { printf "%.2f", (t - b) / n }') system calls per byte"
        awk '/^[ ]+[0-9]/ && $NF != "total" { printf "  %-12s %s calls\n", $NF, $4 }' "$build/strace-$path.txt" |
          sort -k2 -n -r | head -n 6
      done
    else
      echo "strace not installed: system calls per byte not counted"
    fi
    if perf record -q -e cpu-clock -o /dev/null -- true >/dev/null 2>&1; then
      section "1. where the driver's send time goes (perf, cpu-clock samples, sending thread)"
      echo "samples of the sending thread by the first user-space frame (the system call made, or the code)"
      for path in driver reference; do
        perf record -q -e cpu-clock -g -o "$build/perf-send-$path.data" -- \
          "$bench/orba_bench_send" --probe "$path" 300000 >/dev/null 2>&1
        echo "$path:"
        perf script -i "$build/perf-send-$path.data" --comms orba_bench_send -F comm,ip,sym,dso 2>/dev/null |
          awk '/^orba_bench_send/ { if (n) tally(); n = 1; first = ""; next }
               /^$/ { next }
               first == "" && $0 !~ /kernel\.kallsyms/ { first = $2 }
               function tally() { c[first == "" ? "[kernel]" : first]++; total++ }
               END { if (n) tally(); for (k in c) printf "  %5.1f%%  %s\n", 100 * c[k] / total, k }' |
          sort -rn | head -n 8
      done
    else
      echo "perf cannot sample here: no profile"
    fi
  fi

  section "5. console: a 2048-byte chunk near the 500-line limit"
  "$bench/orba_bench_console" --benchmark_color=false

  section "2-4, 6, 7. the tool on a line (simulated board, pseudo-terminal); 2f, 3f. orba-flash's downloads beside the window's"
  "$bench/orba_bench_line" --benchmark_color=false

  section "a lost device: far end closed to status, return to first line delivered"
  "$bench/orba_bench_port_loss" --benchmark_color=false 2>/dev/null

  section "L1-L3. --list: the scan over a stand-in machine and this one, and the whole orba-flash --list"
  "$bench/orba_bench_port_list" --benchmark_color=false

  section "F1-F4. board farms: orba-flash processes through ser2net to paced boards, eight at once"
  "$bench/orba_bench_farm" --benchmark_color=false

  section "a production line: N boards by one orba-flash and by one process each"
  "$bench/orba_bench_station" --benchmark_color=false

  section "load average after: $(loadavg)"
} 2>&1 | tee "$log"

section "figures (log: $log)"
grep -E '^figure ' "$log" | sed 's/^figure //'
