#!/usr/bin/env bash
# orba-flash --monitor-for: the flash, then the console on the same open
# port, against a simulated board that prints lines right after its
# "Programming complete": every one of them on stdout, the JSON report
# written before the console starts, the exit status the flash's.
#
#   tests/terminal/flash-then-monitor.sh LINUX_BUILD
set -euo pipefail
source "$(dirname "$0")/board-rig.sh" flash-monitor "$1"
flash=$build/flash/orba-flash
flash_pid=
rig_on_exit() {
  exec 5>&- 2>/dev/null
  [[ -n $flash_pid ]] && kill "$flash_pid" 2>/dev/null && wait "$flash_pid" 2>/dev/null
}

rig_start_board --say "complete:boot line one" --say "complete:boot line two" --say "complete:login:"
"$tools/orba-mkimage" --size 4K --out "$work/os.hex.tmp" >/dev/null

(cd "$work" && exec "$flash" --json report.json --monitor-for 3 </dev/null >"$work/out" 2>"$work/err") &
flash_pid=$!
within 20 grep -q "armed" "$work/err" || fail "armed" "$(cat "$work/err")"
echo reset >&4
if within 60 grep -qF "[orba] Connected, Press reset key" "$work/err" && test -s "$work/report.json"; then
  pass "the JSON report before the console"
else
  fail "report" "$(cat "$work/err")"
fi
status=0
wait "$flash_pid" || status=$?
flash_pid=
if [[ $status -eq 0 ]] && grep -q '"flashed"' "$work/report.json"; then pass "the flash's exit status"; else fail "status" "$status"; fi
# The lines the board printed after its completion line, each once, in order.
after=$(sed -n '/Programming complete\|Program complete/,$p' "$work/out" | tail -n +2)
if [[ $after == $'boot line one\nboot line two\nlogin:' ]]; then
  pass "every line after Programming complete on stdout"
else
  fail "lines after the completion" "$(cat -A "$work/out" | tail -6)"
fi

# --monitor until the end of its input: a line the board prints once the
# console runs reaches stdout too, and the run ends with the flash's status.
mkfifo "$work/console.in"
(cd "$work" && exec "$flash" --monitor <"$work/console.in" >"$work/out2" 2>"$work/err2") &
flash_pid=$!
exec 5>"$work/console.in"
within 20 grep -q "armed" "$work/err2" || fail "armed again" "$(cat "$work/err2")"
echo reset >&4
within 60 grep -qF "[orba] Connected, Press reset key" "$work/err2" || fail "console" "$(cat "$work/err2")"
echo "say a later line" >&4
if within 20 grep -qxF "a later line" "$work/out2"; then pass "a later line on stdout"; else fail "later line" "$(tail -3 "$work/out2")"; fi
exec 5>&-
status=0
wait "$flash_pid" || status=$?
flash_pid=
if [[ $status -eq 0 ]]; then pass "--monitor ends at the end of input with the flash's status"; else fail "--monitor status" "$status"; fi

rig_end "flash-then-monitor test"
