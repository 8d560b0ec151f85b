#!/usr/bin/env bash
# orba-term in a real terminal, a tmux pane on a server of its own, typed at
# with send-keys and read with capture-pane, against the simulated board on
# a pseudo-terminal mapped as COM1 in a private device map.
#
#   tests/terminal/term-in-tmux.sh LINUX_BUILD
#
# Cases: the banner, a typed key and Ctrl-T Ctrl-T reaching the board once,
# hostile sequences shown escaped (no retitling, no answer), the capture on
# and off ("ghc" exact), a download armed with Ctrl-T s whose dialog waits
# for Enter while "Programming complete" arrives (flash = image), the board
# pulled and back, Ctrl-T q and SIGHUP each putting the terminal back
# ("stty -g" equal before and after).
set -euo pipefail
source "$(dirname "$0")/board-rig.sh" term-tmux "$1"
rig_start_board --flash-out "$work/flash.bin"
# The board's counter of received bytes, written now.
received() {
  rm -f "$work/summary.txt"
  board save
  within 20 grep -q '^unplugs=' "$work/summary.txt" || return 1
  sed -n 's/^received_bytes=//p' "$work/summary.txt"
}

rig_start_pane
run_in_pane quit
if wait_screen "[orba] Connected, Press reset key"; then pass "start: connected"; else fail "start: connected" "$(screen)"; fi

board reset
if wait_screen "vmfltot"; then pass "banner in the console"; else fail "banner in the console"; fi

# One key, then Ctrl-T Ctrl-T: two bytes reach the board, no more.
before=$(received)
keys -l x
keys C-t C-t
got_two() { [[ $(($(received) - before)) -ge 2 ]]; }
if within 20 got_two && [[ $(($(received) - before)) -eq 2 ]]; then
  pass "a typed key and Ctrl-T Ctrl-T reach the board once each"
else
  fail "typed keys" "received $(($(received) - before)) bytes"
fi

# Sequences that would retitle, query, clear or move: shown, never obeyed.
before=$(received)
board say $'hostile \e]0;owned\a \e]2;owned\e\\ \e[6n \e[c \e]52;c;aGk=\a \e[2J\e[H\e[5A \x9b6n end'
shown='hostile ^[]0;owned^G ^[]2;owned^[\ ^[[6n ^[[c ^[]52;c;aGk=^G ^[[2J^[[H^[[5A'
if wait_screen "$shown" && shows "vmfltot" && [[ $(tmux_ display -p -t term '#{pane_title}') != owned ]]; then
  pass "hostile sequences shown escaped"
else
  fail "hostile sequences" "$(screen | grep hostile) title $(tmux_ display -p -t term '#{pane_title}')"
fi
if [[ $(received) -eq $before ]]; then pass "nothing answered to the board"; else fail "nothing answered"; fi

# Capture on and off: exactly the lines between, each with CR LF.
keys C-t o
wait_screen "[orba] Capture on: ghc" || fail "capture on" "$(screen | tail -5)"
board say captured line one
board say captured line two
wait_screen "captured line two" || fail "capture" "lines not shown"
keys C-t c
wait_screen "[orba] Capture off" || fail "capture off"
board say after the capture
wait_screen "after the capture" || fail "capture" "line after not shown"
printf 'captured line one\r\ncaptured line two\r\n' >"$work/ghc.expected"
if cmp -s "$work/ghc" "$work/ghc.expected"; then pass "capture ghc exact"; else fail "capture ghc exact" "$(od -c "$work/ghc" | head -5)"; fi

# A download armed with Ctrl-T s; the closing dialog waits for Enter while
# the board's completion comes in.
"$tools/orba-mkimage" --size 24K --record-bytes 32 --out "$work/os.hex.tmp" --data-out "$work/data.bin" >/dev/null
keys C-t s
wait_screen "[orba] Start: armed" || fail "download" "not armed"
board reset
if wait_screen "[orba] Transfer Compelete (press Enter)" &&
  within 20 bash -c "tmux -S '$work/tmux.sock' capture-pane -p -J -S -2000 -t term |
    sed -n '/Transfer Compelete (press Enter)/,\$p' | grep -q 'Programming complete'"; then
  pass "Programming complete while the dialog waits"
else
  fail "download" "$(screen | tail -8)"
fi
keys Enter
rm -f "$work/summary.txt"
board save
within 20 grep -q '^end_records=1' "$work/summary.txt" || true
if cmp -s "$work/flash.bin" "$work/data.bin"; then pass "download: flash = image"; else fail "download: flash = image"; fi

# The board pulled and back: told on a line of its own, the console goes on.
board unplug
if wait_screen "[orba] COM1 lost: waiting for it to return"; then pass "board pulled"; else fail "board pulled"; fi
board plug
if within 20 shows_times "[orba] Connected, Press reset key" 2; then pass "board back"; else fail "board back"; fi
board say back again
if wait_screen "back again"; then pass "console after the return"; else fail "console after the return"; fi

# Ctrl-T q: status 0, the terminal as it was.
keys C-t q
if wait_screen "quit status=0" && within 20 test -s "$work/quit.after" && cmp -s "$work/quit.before" "$work/quit.after"; then
  pass "Ctrl-T q puts the terminal back"
else
  fail "Ctrl-T q" "$(screen | tail -3)"
fi

# SIGHUP, as when an SSH session drops: status 130, the terminal as it was.
run_in_pane hangup
within 20 shows_times "[orba] Connected, Press reset key" 3 || fail "second start"
shell=$(tmux_ display -p -t term '#{pane_pid}')
pid=$(pgrep -P "$shell" | head -1)
kill -HUP "$pid"
if wait_screen "hangup status=130" && within 20 test -s "$work/hangup.after" &&
  cmp -s "$work/hangup.before" "$work/hangup.after"; then
  pass "SIGHUP puts the terminal back"
else
  fail "SIGHUP" "$(screen | tail -3)"
fi

# The pane as it ended, for a reader (ORBA_TERM_SCREEN=FILE).
[[ -z ${ORBA_TERM_SCREEN:-} ]] || screen >"$ORBA_TERM_SCREEN"
rig_end "terminal test"
