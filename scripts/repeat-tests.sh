#!/usr/bin/env bash
# Runs the test suite of a built tree N times with two busy loops beside it
# (the load under which a test that depends on timing shows it), then lists
# every test that failed, with the round it failed in. Exits non-zero if any
# did. scripts/test.sh --repeat N builds the tree and calls this.
#
#   scripts/repeat-tests.sh ROUNDS [BUILD_DIR]
#   ORBA_REPEAT_CTEST_ARGS="-LE lab" ...   # passed on to ctest (e.g. to leave a slow suite out)
set -uo pipefail
cd "$(dirname "$0")/.."

rounds=${1:?usage: scripts/repeat-tests.sh ROUNDS [BUILD_DIR]}
build=${2:-${ORBA_TEST_BUILD_DIR:-build-test}}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "repeat-tests: ROUNDS must be a positive number, not '$rounds'" >&2
  exit 2
fi
# Word-split on purpose: it holds ctest options.
read -r -a extra <<<"${ORBA_REPEAT_CTEST_ARGS:-}"

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-"suppressions='$PWD/scripts/lsan.supp':print_suppressions=0"}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Everything started here runs in the background, so that an interrupt
# reaches this script at once (a foreground ctest would catch it itself) and
# the busy loops never outlive it.
busy=()
ctest_pid=
stop_all() {
  local pid
  for pid in "${busy[@]}" $ctest_pid; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}" $ctest_pid; do wait "$pid" 2>/dev/null; done
  busy=()
  ctest_pid=
}
trap stop_all EXIT
trap 'echo; echo "repeat-tests: interrupted" >&2; exit 130' INT TERM HUP

for _ in 1 2; do
  yes >/dev/null &
  busy+=("$!")
done

logs="$build/repeat-logs"
rm -rf "$logs"
mkdir -p "$logs"
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
failures=()
for ((round = 1; round <= rounds; round++)); do
  rm -f "$failed_list"
  log="$logs/round-$round.log"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "${extra[@]}" >"$log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid"
  status=$?
  ctest_pid=
  summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)
  echo "round $round/$rounds: ${summary:-ctest exited with $status} (log: $log)"
  names=()
  if [[ -f $failed_list ]]; then
    # Lines of "<number>:<test name>".
    while IFS= read -r line; do names+=("${line#*:}"); done <"$failed_list"
  fi
  if ((status != 0 && ${#names[@]} == 0)); then names+=("(ctest itself, exit $status)"); fi
  for name in "${names[@]}"; do failures+=("$name|$round"); done
done

stop_all
echo
if ((${#failures[@]} == 0)); then
  echo "repeat-tests: no test failed in $rounds rounds"
  exit 0
fi
echo "repeat-tests: failures in $rounds rounds (test, round):"
for entry in "${failures[@]}"; do
  printf '  %-50s round %s\n' "${entry%|*}" "${entry##*|}"
done
echo "repeat-tests: ${#failures[@]} failure(s) in all; the logs are in $logs"
exit 1
