#!/usr/bin/env bash
# orba-term's ways of showing the board, turned on and off by keys in a real
# terminal (a tmux pane) against the simulated board: timestamps, the hex
# view, local echo; the --log file holding the screen's lines, and ghc, the
# capture, the board's lines as they came whatever was shown.
#
#   tests/terminal/term-views-in-tmux.sh LINUX_BUILD
set -euo pipefail
source "$(dirname "$0")/board-rig.sh" term-views "$1"
rig_start_board
rig_start_pane
printf 'a line of an earlier run\n' >"$work/board.log"
run_in_pane views --log "$work/board.log"
wait_screen "[orba] Connected, Press reset key" || fail "start" "$(screen)"

keys C-t o
wait_screen "[orba] Capture on: ghc" || fail "capture on"

# The time of day to the millisecond before each board line.
keys C-t t
wait_screen "[orba] Timestamps on" || fail "timestamps on"
board say stamped line
if within 20 bash -c "tmux -S '$work/tmux.sock' capture-pane -p -J -t term |
    grep -qE '^\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3}\] stamped line$'"; then
  pass "Ctrl-T t: the time before the line"
else
  fail "timestamps" "$(screen | tail -3)"
fi

# Hex, with the times still on; control bytes as their values.
keys C-t x
wait_screen "[orba] Hex view on" || fail "hex on"
board say $'AB\e[2J'
if within 20 bash -c "tmux -S '$work/tmux.sock' capture-pane -p -J -t term |
    grep -qE '^\[[0-9:.]{12}\] 41 42 1b 5b 32 4a$'"; then
  pass "Ctrl-T x: the hex view"
else
  fail "hex view" "$(screen | tail -3)"
fi
keys C-t x
wait_screen "[orba] Hex view off" || fail "hex off"
keys C-t t
wait_screen "[orba] Timestamps off" || fail "timestamps off"
board say plain again
if wait_screen "plain again" && ! screen | grep -qE '\] plain again'; then
  pass "both off: the line as it came"
else
  fail "views off" "$(screen | tail -3)"
fi

# Local echo: the keys shown as typed, and sent.
keys C-t e
wait_screen "[orba] Local echo on" || fail "echo on"
keys -l echoed
keys Enter
if within 20 bash -c "tmux -S '$work/tmux.sock' capture-pane -p -J -t term | grep -qx echoed"; then
  pass "Ctrl-T e: the keys shown"
else
  fail "echo" "$(screen | tail -3)"
fi
keys C-t e
wait_screen "[orba] Local echo off" || fail "echo off"
keys -l unseen
keys Enter
board say last line
wait_screen "last line" || fail "last line"
if screen | grep -q unseen; then fail "echo off" "keys still shown"; else pass "echo off: keys not shown"; fi

keys C-t c
wait_screen "[orba] Capture off" || fail "capture off"
keys C-t q
wait_screen "views status=0" || fail "quit" "$(screen | tail -3)"

# The log: the earlier run's line kept, then exactly the screen's lines from
# the banner to the last.
screen | sed -n '/^\[orba\] Ctrl-T q quits/,/^views status=/p' | sed '$d' >"$work/screen.lines"
{ printf 'a line of an earlier run\n'; cat "$work/screen.lines"; } >"$work/log.expected"
if [[ -s $work/screen.lines ]] && cmp -s "$work/board.log" "$work/log.expected"; then
  pass "the log holds the screen's lines"
else
  fail "log" "$(diff "$work/log.expected" "$work/board.log" | head -10)"
fi

# ghc: the board's lines as they came, none of the views.
printf 'stamped line\r\nAB\e[2J\r\nplain again\r\n' >"$work/ghc.head"
if cmp -s <(head -c "$(stat -c %s "$work/ghc.head")" "$work/ghc") "$work/ghc.head" &&
  tail -c 11 "$work/ghc" | cmp -s - <(printf 'last line\r\n'); then
  pass "ghc unchanged by the views"
else
  fail "ghc" "$(od -c "$work/ghc" | head -8)"
fi

rig_end "terminal views test"
