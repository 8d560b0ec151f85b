#!/usr/bin/env bash
# orba-term without a terminal, as a script runs it: standard input from a
# pipe goes to the board, the board's lines byte for byte on standard
# output, the tool's lines on standard error, the end of input ends the
# run; a port that cannot be opened ends it with orba-flash's status.
#
#   tests/terminal/term-with-pipes.sh LINUX_BUILD
set -euo pipefail
source "$(dirname "$0")/board-rig.sh" term-pipes "$1"
term=$build/terminal/orba-term
term_pid=
rig_on_exit() {
  exec 5>&- 2>/dev/null
  [[ -n $term_pid ]] && kill "$term_pid" 2>/dev/null && wait "$term_pid" 2>/dev/null
}

rig_start_board
mkfifo "$work/term.in"

(cd "$work" && exec "$term" <"$work/term.in" >"$work/out" 2>"$work/err") &
term_pid=$!
exec 5>"$work/term.in"
within 20 grep -qF "[orba] Connected, Press reset key" "$work/err" || fail "start" "$(cat "$work/err")"

line=$'raw \e[31mred\e[0m \x01\x7f caf\xe9 end'
board say "$line"
if within 20 grep -qF "end" "$work/out" && grep -qxF -- "$line" "$work/out"; then
  pass "the board's line byte for byte on stdout"
else
  fail "board line" "$(od -c "$work/out" | head)"
fi

# Input bytes go as they come: Ctrl-T is a byte like any other.
printf 'a\x14q' >&5
got_three() { rm -f "$work/summary.txt"; board save; within 5 test -s "$work/summary.txt" && grep -q '^received_bytes=3$' "$work/summary.txt"; }
if within 20 got_three; then pass "stdin bytes reach the board"; else fail "stdin bytes" "$(cat "$work/summary.txt")"; fi

exec 5>&-
status=0
wait "$term_pid" || status=$?
term_pid=
if [[ $status -eq 0 ]]; then pass "the end of stdin ends the run"; else fail "end of stdin" "status $status"; fi
if ! grep -q '^\[orba\]' "$work/out" && grep -q '^\[orba\] Connected' "$work/err"; then
  pass "the tool's lines only on stderr"
else
  fail "the tool's lines" "$(cat "$work/out")"
fi

# No port: orba-flash's "port not opened".
status=0
"$term" --port "$work/no-such-device" </dev/null >/dev/null 2>"$work/err2" || status=$?
if [[ $status -eq 3 ]] && grep -qF "[orba] Error: could not connect" "$work/err2"; then
  pass "a port that cannot open: status 3"
else
  fail "no port" "status $status: $(cat "$work/err2")"
fi

# --timeout keeps the run past the end of input.
status=0
(cd "$work" && "$term" --timeout 1 </dev/null >/dev/null 2>"$work/err3") || status=$?
if [[ $status -eq 0 ]] && grep -qF "Connected" "$work/err3"; then pass "--timeout ends the run"; else fail "--timeout" "status $status"; fi

# --stay: the console goes on past the end of input; SIGTERM ends it.
(cd "$work" && exec "$term" --stay </dev/null >"$work/out4" 2>"$work/err4") &
term_pid=$!
within 20 grep -qF "Connected" "$work/err4" || fail "--stay" "no start"
board say after the end of input
if within 20 grep -qxF "after the end of input" "$work/out4"; then pass "--stay"; else fail "--stay" "$(cat "$work/out4")"; fi
kill -TERM "$term_pid"
status=0
wait "$term_pid" || status=$?
term_pid=
if [[ $status -eq 130 ]]; then pass "SIGTERM: status 130"; else fail "SIGTERM" "status $status"; fi

# --list: the list orba-flash gives, without a port opened or the board
# disturbed; as JSON with --json.
status=0
"$term" --list </dev/null >"$work/list" 2>&1 || status=$?
"$build/flash/orba-flash" --list >"$work/list-flash" 2>&1 || true
if [[ $status -eq 0 ]] && cmp -s "$work/list" "$work/list-flash"; then pass "--list as orba-flash's"; else fail "--list" "status $status: $(cat "$work/list")"; fi
status=0
"$term" --list --json </dev/null >"$work/list.json" || status=$?
if [[ $status -eq 0 ]] && python3 -m json.tool "$work/list.json" >/dev/null; then pass "--list --json"; else fail "--list --json" "status $status"; fi

rig_end "pipe test"
