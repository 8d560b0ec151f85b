#!/usr/bin/env bash
# orba-flash.exe under Wine beside orba-flash on Linux, in the same run:
# each flashes the simulated board unpaced (the board reads as fast as it
# can) with the same image, and the time per wire byte of the transfer is
# taken from each run's own --json report (the transfer phase over the
# bytes sent). Median of a few runs each, and the ratio.
#
#   scripts/bench-windows.sh
#
# Overridable: ORBA_BENCH_BUILD_DIR (build-bench), ORBA_BENCH_WINDOWS_BUILD_DIR
# (build-bench-windows), ORBA_BENCH_UNPACED_SIZE (data bytes, 1 MiB),
# ORBA_BENCH_RUNS (3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${ORBA_BENCH_BUILD_DIR:-build-bench}")
windows_build=$(realpath -m "${ORBA_BENCH_WINDOWS_BUILD_DIR:-build-bench-windows}")
size=${ORBA_BENCH_UNPACED_SIZE:-1048576}
runs=${ORBA_BENCH_RUNS:-3}

if [[ ${ORBA_WINE_NAMESPACE:-} != 1 ]]; then
  bash scripts/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBA_BUILD_TESTS=OFF -DORBA_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target orba-flash orba-board-sim orba-mkimage
  ORBA_WINDOWS_BUILD_TYPE=Release bash scripts/build-windows.sh "$windows_build" -j"$(nproc)" --target orba-flash
fi

export ORBA_WINE_DIR=$windows_build/wine
source scripts/wine-env.sh
orba_wine_enter "$@"
trap orba_wine_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
orba_wine_prefix

work=$(mktemp -d "$build/bench-windows.XXXXXX")
"$build/tools/orba-mkimage" --size "$size" --record-bytes 32 --type 3 --base 0x80000000 --seed 7 \
  --out "$work/os.hex.tmp" --data-out "$work/data.bin" >/dev/null

# One run: the board up, COM1 leading to it, the flasher armed, the board
# reset; prints the microseconds per wire byte from the report.
one_run() {
  local which=$1 dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  mkdir -p "$dir/config"
  # Its stdin stays open (the end of it quits the board) until the run is over.
  mkfifo "$dir/stdin"
  "$build/tools/orba-board-sim" --com 1 --print-path --config-home "$dir/config" \
    --summary "$dir/summary.txt" --flash-out "$dir/flash.bin" --quiet >"$dir/board.out" 2>&1 <"$dir/stdin" &
  local board=$! stdin
  exec {stdin}>"$dir/stdin"
  for _ in $(seq 200); do [[ -s $dir/board.out ]] && break; sleep 0.05; done
  local device
  device=$(head -n1 "$dir/board.out")
  local flasher
  if [[ $which == wine ]]; then
    ln -sfn "$dir/config/orba-monitor/devices/com1" "$ORBA_WINE_COM1"
    (cd "$work" && exec "$ORBA_WINE_LOADER" "$windows_build/flash/orba-flash.exe" --json "$dir/report.json" \
      >/dev/null 2>"$dir/flash.err") &
  else
    (cd "$work" && exec "$build/flash/orba-flash" --port "$device" --json "$dir/report.json" \
      >/dev/null 2>"$dir/flash.err") &
  fi
  flasher=$!
  # The reset once it has armed: the board's prompts come right after it.
  for _ in $(seq 400); do grep -q armed "$dir/flash.err" 2>/dev/null && break; sleep 0.05; done
  kill -USR1 "$board"
  local status=0
  wait "$flasher" || status=$?
  exec {stdin}>&-
  wait "$board" 2>/dev/null || true
  if ((status != 0)); then
    echo "bench-windows: $which run ended with status $status" >&2
    return 1
  fi
  local transfer bytes
  transfer=$(sed -n 's/^ *"transfer": *\([0-9.e+-]*\),*$/\1/p' "$dir/report.json")
  bytes=$(sed -n 's/^ *"bytes_sent": *\([0-9]*\),*$/\1/p' "$dir/report.json")
  awk -v ms="$transfer" -v b="$bytes" 'BEGIN { printf "%.3f\n", ms * 1000 / b }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A figures
for which in linux wine; do
  values=()
  for ((i = 0; i < runs; ++i)); do values+=("$(one_run "$which")"); done
  figures[$which]=$(printf '%s\n' "${values[@]}" | median)
  echo "$which: ${values[*]} us/byte"
done
echo "orba-flash unpaced, $size data bytes, median of $runs:"
echo "  Linux orba-flash:       ${figures[linux]} us per wire byte"
echo "  orba-flash.exe (Wine):  ${figures[wine]} us per wire byte"
awk -v w="${figures[wine]}" -v l="${figures[linux]}" 'BEGIN { printf "  ratio Wine/Linux:       %.2f\n", w / l }'
rm -rf "$work"
