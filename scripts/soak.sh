#!/usr/bin/env bash
# The soak: the tool's window (offscreen) against the simulated board for
# [minutes] (default 30): console floods captured to "ghc", downloads the
# board verifies, resets, and the cable pulled while idle and mid-image,
# with the tool's memory and open files sampled every minute. Prints a table
# and a verdict; exits non-zero on any problem. Not part of CI: it takes
# half an hour. Build tree: $ORBA_SOAK_BUILD_DIR, default build-rel/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-30}
build=${ORBA_SOAK_BUILD_DIR:-$root/build-rel}

bash "$root/scripts/setup.sh"
# The soak driver lives with the tests: a tree configured without them (for
# the benchmarks, say) is switched on here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBA_BUILD_TESTS=ON >/dev/null
# Only what the soak needs; the machine may be shared.
cmake --build "$build" -j2 --target orba-soak orba-board-sim orba-mkimage >"$build/soak-build.log" 2>&1 || {
  cat "$build/soak-build.log" >&2
  echo "the build failed" >&2
  exit 1
}

# The tool's own messages (a line per loss and return) go to a log; the
# soak's progress, table and verdict to stdout.
log="$build/soak-stderr.log"
echo "soak: $minutes minutes on $(nproc) cores, Linux $(uname -r); the tool's messages in $log"
QT_QPA_PLATFORM=offscreen ORBA_TOOLS_DIR="$build/tools" exec "$build/tools/orba-soak" --minutes "$minutes" 2>"$log"
