#!/usr/bin/env bash
# orba-monitor.exe under Wine and Xvfb, driven as a user would by
# orba-window-robot.exe (a Win32 program under the same Wine) against the
# simulated board on a pseudo-terminal that Wine knows as COM1.
#
#   tests/window-win32/window-under-wine.sh WINDOWS_BUILD LINUX_BUILD [SCREENSHOT.png]
#
# Cases: the banner in the memo, a typed key reaching the board, the
# capture on and off ("ghc" exact), a download through the dialogs (flash
# = image, with the window's answer time measured meanwhile), the board
# pulled and back, a second copy refused, the window closed; the console's
# key table typed (each key's bytes, the window still open) and Escape and
# Enter in "Port…"; the port kept
# in HKCU used at the start, "Port…" of the system menu choosing another,
# kept and used at the next start. Wine runs only
# in the private mount namespace of scripts/wine-env.sh, COM1 remapped
# before anything opens a port.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
shot=${3:-}

# The prefix of scripts/test-windows.sh (never run beside it): made once.
export ORBA_WINE_DIR=${ORBA_WINE_DIR:-$win/wine}
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
orba_wine_enter "$@"

work=$(mktemp -d "$win/window-test.XXXXXX")
board_pid= xvfb_pid= key_board_pid=
cleanup() {
  set +e
  [[ -n $key_board_pid ]] && kill "$key_board_pid" 2>/dev/null && wait "$key_board_pid" 2>/dev/null
  exec 4>&- 2>/dev/null
  [[ -n $board_pid ]] && wait "$board_pid" 2>/dev/null
  orba_wine_stop
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and tells it.
: >"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "window test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

orba_wine_prefix
# No window manager: without this Wine waits 2 s for one at every close.
"$ORBA_WINE_LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

# The port a run before may have kept: this one starts on COM1.
kept_key='HKCU\Software\Orba Monitor'
"$ORBA_WINE_LOADER" reg delete "$kept_key" /f >/dev/null 2>&1 || true

failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
robot() { (cd "$work" && "$ORBA_WINE_LOADER" "$win/tests/window-win32/orba-window-robot.exe" "$@"); }
monitor="$win/window-win32/orba-monitor.exe"

# The board, told what to do through its standard input; the pty's path
# (and the new one after each plug) on its standard output.
mkfifo "$work/board.in"
"$lin/tools/orba-board-sim" --print-path --quiet \
  --summary "$work/summary.txt" --flash-out "$work/flash.bin" <"$work/board.in" >"$work/board.out" &
board_pid=$!
exec 4>"$work/board.in"
board() { echo "$*" >&4; }
pty_line() {  # waits for the board's Nth path line
  for _ in $(seq 400); do
    local path
    path=$(sed -n "${1}p" "$work/board.out")
    [[ -n $path ]] && { echo "$path"; return 0; }
    sleep 0.05
  done
  return 1
}
ln -sfn "$(pty_line 1)" "$ORBA_WINE_COM1"

# Start: the port opened, the form as laid out.
(cd "$work" && "$ORBA_WINE_LOADER" "$win/tests/window-win32/orba-window-robot.exe" launch "$monitor") >/dev/null \
  || { fail start "no window"; exit 1; }
if robot wait-status "Connected, Press reset key"; then pass "start: connected"; else fail "start: connected"; fi
controls=$(robot controls | tr -d '\r')
for expected in 'client 650x497' 'Button id=101 at 16,16 size 105x49 enabled "Start"' \
  'Button id=102 at 136,16 size 105x49 enabled "Quit"' 'Button id=109 at 304,16 size 97x49 enabled "Open File"' \
  'Button id=110 at 304,72 size 97x49 enabled "Close File"' 'Static id=103 at 16,80 size 98x13 enabled "Output Message"' \
  'Static id=108 at 440,16 size 196x96 enabled "Orba"' 'msctls_progress32 id=105 at 1,125 size 647x16' \
  'Edit id=107 at 1,145 size 647x349'; do
  grep -qiF "$expected" <<<"$controls" || fail "layout" "no '$expected' in: $controls"
done
grep -q '^window "Monitoring(for Orba)"' <<<"$controls" && pass "layout and title" || fail "title"

# The board's banner in the memo.
board reset
if robot wait-memo "vmfltot"; then pass "banner in the memo"; else fail "banner in the memo"; fi

# A typed key reaches the board: the space at its prompt starts the erase
# dialogue, whose answer the memo shows.
robot type " "
if robot wait-memo "Erase started"; then pass "typed key reaches the board"; else fail "typed key reaches the board"; fi

# Capture on and off: exactly the lines between, each with CR LF.
robot click "Open File"
robot wait-enabled "Open File" 0 || fail "capture on" "Open File still enabled"
board say captured line one
board say captured line two
robot wait-memo "captured line two" || fail "capture" "lines not shown"
robot click "Close File"
robot wait-enabled "Open File" 1 || fail "capture off" "Open File still disabled"
board say after the capture
robot wait-memo "after the capture" || fail "capture" "line after not shown"
printf 'captured line one\r\ncaptured line two\r\n' >"$work/ghc.expected"
if cmp -s "$work/ghc" "$work/ghc.expected"; then
  pass "capture ghc exact"
else
  fail "capture ghc exact" "$(od -c "$work/ghc" | head -5)"
fi

# A full download through the dialogs; the window's answer time meanwhile.
"$lin/tools/orba-mkimage" --size 24K --record-bytes 32 --out "$work/os.hex.tmp" --data-out "$work/data.bin" >/dev/null
robot click "Start"
robot wait-enabled "Start" 0 || fail "download" "Start still enabled"
board reset
ping=$(robot ping-until-box "Transfer Compelete" | tr -d '\r') || fail "download" "$ping"
echo "window answer during the transfer: $ping"
[[ -n $shot ]] && robot screenshot "window.bmp" && python3 "$root/tests/window-win32/bmp-to-png.py" "$work/window.bmp" "$shot"
robot answer "Transfer Compelete" || fail "download" "closing dialog"
robot wait-status "Programming complete" || fail "download" "no completion: $(robot status)"
robot wait-enabled "Start" 1 || fail "download" "Start not enabled again"
board save
for _ in $(seq 200); do grep -q '^end_records=1' "$work/summary.txt" 2>/dev/null && break; sleep 0.05; done
if cmp -s "$work/flash.bin" "$work/data.bin"; then pass "download: flash = image"; else fail "download: flash = image"; fi

# The board pulled and back: told in the status, no dialog; the console
# goes on after the return.
board unplug
if robot wait-status "COM1 lost: waiting for it to return" && robot no-box; then pass "board pulled"; else fail "board pulled"; fi
board plug
ln -sfn "$(pty_line 2)" "$ORBA_WINE_COM1"
if robot wait-status "Connected, Press reset key"; then pass "board back"; else fail "board back"; fi
board say back again
if robot wait-memo "back again"; then pass "console after the return"; else fail "console after the return"; fi

# A second copy finds COM1 taken.
second=$(robot second-copy "$monitor" | tr -d '\r')
if [[ $second == "Error: could not connect" ]]; then pass "second copy refused"; else fail "second copy refused" "$second"; fi

if robot close; then pass "close"; else fail "close"; fi

# The console's key table (tests/console/ConsoleKeys.h, typed into the Qt
# window by tests/window-qt/test_console.cpp too), typed as a keyboard does
# into a window whose COM1 is a board that records what it receives: the
# bytes of each key, the focus after Tab and Shift-Tab, the window still
# open. Then Escape in "Port…" closes only the chooser, and Enter there
# chooses, as OK does.
python3 "$root/tests/window-win32/key-board.py" "$work/keys.bin" >"$work/key-board.out" &
key_board_pid=$!
for _ in $(seq 200); do [[ -s $work/key-board.out ]] && break; sleep 0.05; done
[[ -s $work/key-board.out ]] || { fail "key table" "the recording board did not start"; exit 1; }
ln -sfn "$(head -1 "$work/key-board.out")" "$ORBA_WINE_COM1"
robot launch "$monitor" >/dev/null || fail "key table" "no window"
robot wait-status "Connected, Press reset key" || fail "key table" "COM1 not opened: $(robot status)"
if robot type-keys "Z:$work/keys.bin" | tr -d '\r'; then
  pass "key table: the bytes of every key, the focus, the window open"
else
  fail "key table"
fi
if robot chooser-keys COM1 | tr -d '\r' && robot wait-status "Connected, Press reset key"; then
  pass "Port…: Escape closes only the chooser, Enter chooses"
else
  fail "Port…: Escape and Enter"
fi
if robot close; then pass "close after the keys"; else fail "close after the keys"; fi
kill "$key_board_pid"
wait "$key_board_pid" 2>/dev/null || true
key_board_pid=
ln -sfn "$(pty_line 2)" "$ORBA_WINE_COM1"

# The kept port is the start's COM1; "Port…" chooses another at once, keeps
# it, and the next start opens it.
"$ORBA_WINE_LOADER" reg add "$kept_key" /v Port /t REG_SZ /d COM9 /f >/dev/null 2>&1
robot launch "$monitor" >/dev/null || fail "kept port" "no window"
if robot wait-status "Error: could not connect"; then pass "kept port used at the start"; else fail "kept port used at the start"; fi
if listed=$(robot choose-port COM1 | tr -d '\r'); then
  echo "the chooser listed:"; echo "$listed"
  if robot wait-status "Connected, Press reset key"; then pass "Port…: chosen and opened at once"; else fail "Port…: chosen and opened at once"; fi
else
  fail "Port…" "$listed"
fi
kept=$("$ORBA_WINE_LOADER" reg query "$kept_key" /v Port 2>/dev/null | tr -d '\r' || true)
if grep -q 'Port.*REG_SZ.*COM1$' <<<"$kept"; then pass "Port…: kept in HKCU"; else fail "Port…: kept in HKCU" "$kept"; fi
robot close || fail "close after Port…"
robot launch "$monitor" >/dev/null || fail "next start" "no window"
if robot wait-status "Connected, Press reset key"; then pass "kept choice used at the next start"; else fail "kept choice used at the next start"; fi
robot close || fail "close after the next start"
"$ORBA_WINE_LOADER" reg delete "$kept_key" /f >/dev/null 2>&1 || true

# The installer, silent: the programs, the Start-menu entry and the entry
# in Add/Remove Programs with the version; the uninstaller takes them away.
setup=$(ls "$win"/orba-monitor-*-setup.exe 2>/dev/null | head -1)
if [[ -n $setup ]]; then
  version=${setup##*/orba-monitor-}; version=${version%-setup.exe}
  drive_c=$WINEPREFIX/drive_c
  dir="$drive_c/Program Files/Orba Monitor"
  menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Orba Monitor.lnk"
  key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrbaMonitor'
  "$ORBA_WINE_LOADER" "$setup" /S || true
  shown=$("$ORBA_WINE_LOADER" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' || true)
  if [[ -f $dir/orba-monitor.exe && -f $dir/orba-flash.exe && -f $dir/orba-term.exe && -f $dir/uninstall.exe &&
    -f $menu ]] &&
    grep -q "DisplayVersion.*$version" <<<"$shown"; then
    pass "installer: programs, Start menu, version $version in Add/Remove Programs"
  else
    fail "installer" "$(ls "$dir" 2>&1 | tr '\n' ' ') menu: $([[ -f $menu ]] && echo yes || echo no) reg: $shown"
  fi
  # The uninstaller runs a copy of itself from the temporary folder and
  # returns at once: its work is waited for.
  "$ORBA_WINE_LOADER" reg add "$kept_key" /v Port /t REG_SZ /d COM1 /f >/dev/null 2>&1
  "$ORBA_WINE_LOADER" "$dir/uninstall.exe" /S || true
  uninstalled() { [[ ! -e $dir/orba-monitor.exe && ! -e $menu ]] && ! "$ORBA_WINE_LOADER" reg query "$key" >/dev/null 2>&1; }
  for _ in $(seq 300); do uninstalled && break; sleep 0.1; done
  if uninstalled; then pass "uninstaller"; else fail "uninstaller" "$(ls "$dir" 2>&1 | tr '\n' ' ')"; fi
  # The remembered port is the user's: a silent uninstall does not ask, and keeps it.
  if "$ORBA_WINE_LOADER" reg query "$kept_key" /v Port >/dev/null 2>&1; then
    pass "uninstaller keeps the remembered port unless asked"
  else
    fail "uninstaller keeps the remembered port unless asked"
  fi
  "$ORBA_WINE_LOADER" reg delete "$kept_key" /f >/dev/null 2>&1 || true
  rm -rf "$dir"
fi
echo "window test: $failures failure(s)"
((failures == 0))
