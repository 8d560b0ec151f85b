#!/usr/bin/env bash
# orba-flash with several ports in a real terminal (a tmux pane of known
# size, read with capture-pane, scrollback included) against simulated
# boards mapped as COMn in a private device map.
#
#   tests/flash/station-in-tmux.sh LINUX_BUILD
#
# While it runs: one line per board at the bottom, rewritten in place (never
# left behind in the scrollback), the boards' console lines above it, each
# after its port, no line wider than the pane. At the end: each board's
# outcome on its line, the table's row per port, the exit status, and each
# flashed board's flash equal to the image's data.
#
# Scenarios: three boards in 100 columns, all flashed (status 0); two in 60
# columns, where the progress must be cut to fit, one of them unable to
# erase (status 9) while the other is flashed.
set -euo pipefail
source "$(dirname "$0")/../terminal/board-rig.sh" station-tmux "$1"

declare -A sim_pid sim_fd
rig_on_exit() {
  local n
  for n in "${!sim_fd[@]}"; do quit_board "$n"; done
}

# A board quits at the end of its input: no other process may hold a copy
# of its fifo's writing end (every child inherits them), the other boards
# and the tmux server included.
close_board_fds() {
  local fd
  for fd in "${sim_fd[@]}"; do exec {fd}>&-; done
}

# Board N as COMn; its flash to $work/flashN.bin, its orders through a fifo.
start_board() {
  local n=$1 fd
  shift
  mkfifo "$work/board$n.in"
  (
    close_board_fds
    exec "$tools/orba-board-sim" --com "$n" --config-home "$XDG_CONFIG_HOME" --print-path --quiet \
      --flash-out "$work/flash$n.bin" "$@"
  ) <"$work/board$n.in" >"$work/board$n.out" &
  sim_pid[$n]=$!
  exec {fd}>"$work/board$n.in"
  sim_fd[$n]=$fd
  within 20 test -s "$work/board$n.out" || { echo "board COM$n did not start" >&2; exit 1; }
}
tell_board() { printf '%s\n' "$2" >&"${sim_fd[$1]}"; }

# A zombie still answers kill -0: ended means gone or waiting to be reaped.
ended() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $stat == Z* ]]
}
# The end of its input quits it, its flash written; its exit status in
# $board_status ("stuck" when it had to be killed).
board_status=
quit_board() {
  local n=$1 pid=${sim_pid[$1]} fd=${sim_fd[$1]:-}
  [[ -n $fd ]] && exec {fd}>&-
  unset "sim_fd[$n]"
  board_status=0
  if ! within 20 ended "$pid"; then
    board_status=stuck
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" || [[ $board_status == stuck ]] || board_status=$?
}

"$tools/orba-mkimage" --type 3 --size 24K --record-bytes 32 --out "$work/os.hex.tmp" --data-out "$work/data.bin" >/dev/null
# The command typed stays short, so that it fits the narrowest pane.
cat >"$work/station" <<EOF
#!/bin/sh
'$build/flash/orba-flash' --image os.hex.tmp "\$@"
echo "station status=\$?"
EOF
chmod +x "$work/station"

# Each scenario a session of its own on the one server, read through
# $target.
cols=0 target=
start_pane() {
  cols=$1 target=$3
  (
    close_board_fds
    tmux_ new-session -d -s "$target" -x "$1" -y "$2" -c "$work" \
      -e "XDG_CONFIG_HOME=$XDG_CONFIG_HOME" -e "ASAN_OPTIONS=${ASAN_OPTIONS:-}" \
      -e "LSAN_OPTIONS=${LSAN_OPTIONS:-}" -e "UBSAN_OPTIONS=${UBSAN_OPTIONS:-}" \
      bash --norc --noprofile
  )
  [[ $(tmux_ display -p -t "$target" '#{pane_width}x#{pane_height}') == "$1x$2" ]] ||
    { echo "the pane is not $1x$2" >&2; exit 1; }
}
# Everything since the pane started (-J: a wrapped line comes back whole,
# so one that wrapped is found by its length).
pane() { tmux_ capture-pane -p -J -S - -t "$target"; }
visible_line() { tmux_ capture-pane -p -J -t "$target" | grep -qE -- "$1"; }
type_line() { tmux_ send-keys -t "$target" -l "$1" && tmux_ send-keys -t "$target" Enter; }
too_wide() { awk -v cols="$cols" 'length($0) > cols { print "wider than the pane: " $0 }'; }
# Of a capture, the lines after the typed command, trailing blank ones left out.
after_command() {
  awk '/\.\/station --port/ { n = 0; seen = 1; next } seen { l[++n] = $0 }
    END { while (n > 0 && l[n] == "") n--; for (i = 1; i <= n; ++i) print l[i] }'
}

# One look at a capture while orba-flash runs: "ended" once the table
# shows; else "fault" and what is wrong; else "running" and the lines.
# Block lines start with the port and two spaces, console lines with the
# port and a colon. The pane may be read mid-write: only its last line can
# be half there.
look_at() {
  awk -v cols="$cols" -v ports="$1" '
    length($0) > cols { faults = faults "wider than the pane: " $0 "\n" }
    /\.\/station --port/ { n = 0; seen = 1; next }
    seen { l[++n] = $0 }
    function console(line) { return line ~ /^COM[0-9]+:( |$)/ }
    function block(line) { return line ~ /^COM[0-9]+  [^ ]/ }
    END {
      while (n > 0 && l[n] == "") n--
      for (i = 1; i <= n; ++i) if (l[i] ~ /^PORT +OUTCOME/) { print "ended"; exit }
      for (i = 1; i < n; ++i) if (!console(l[i]) && !block(l[i])) faults = faults "a stray line: " l[i] "\n"
      last = n
      if (n > 0 && !console(l[n]) && !block(l[n])) --last
      k = split(ports, p, " ")
      present = 0
      for (j = 1; j <= k; ++j) {
        count = 0
        for (i = 1; i <= n; ++i) if (index(l[i], p[j] "  ") == 1) { ++count; at[j] = i }
        if (count > 1) faults = faults "the line of " p[j] " " count " times\n"
        if (count == 1) ++present
      }
      if (present == k)
        for (j = 1; j <= k; ++j)
          if (at[j] != last - k + j) faults = faults "the block is not the last lines: " p[j] " at " at[j] " of " last "\n"
      if (faults != "") { printf "fault\n%s", faults; exit }
      print "running"
      for (i = 1; i <= n; ++i) print l[i]
    }'
}

# Looks at the pane until the table shows, each look checked; the looks
# kept in $work/looks, each closed by "--", for conditions over them.
watch_run() {
  local ports=$1 name=$2 end=$((SECONDS + 120)) look
  : >"$work/looks"
  while :; do
    look=$(pane | look_at "$ports")
    case ${look%%$'\n'*} in
    ended) break ;;
    fault)
      fail "$name: while running" "${look#*$'\n'}"$'\n'"$(pane | tail -12)"
      return 1
      ;;
    *) printf '%s\n--\n' "${look#*$'\n'}" >>"$work/looks" ;;
    esac
    if ((SECONDS >= end)); then
      fail "$name: the table" "none within 120 s: $(pane | tail -12)"
      return 1
    fi
    sleep 0.02
  done
  pass "$name: while running, one line per board at the bottom, console lines above, none wider than $cols"
  within 60 visible_line '^station status=[0-9]+$' || fail "$name: the status" "$(pane | tail -5)"
}

# At the end: console lines, then the block (the outcomes), the table, the
# status; no progress bar left anywhere; nothing wider than the pane.
# Arguments: the name, the ports, then per port its outcome as shown.
check_end() {
  local name=$1 ports=$2
  shift 2
  local -a outcome=("$@") port lines
  local capture k n c=0 j p faults=
  read -ra port <<<"$ports"
  capture=$(pane)
  mapfile -t lines < <(after_command <<<"$capture")
  k=${#port[@]} n=${#lines[@]}
  while ((c < n)) && [[ ${lines[c]} =~ ^COM[0-9]+:(\ |$) ]]; do c=$((c + 1)); done
  for ((j = 0; j < k; ++j)); do
    [[ ${lines[c + j]:-} == "${port[j]}  ${outcome[j]}" ]] || faults+="${port[j]}'s line: '${lines[c + j]:-}'"$'\n'
  done
  [[ ${lines[c + k]:-} =~ ^PORT\ +OUTCOME\ +BYTES\ +TIME\ +REASON$ ]] || faults+="the table's head: '${lines[c + k]:-}'"$'\n'
  for ((j = 0; j < k; ++j)); do
    # The outcome's name, the bytes, the time, then the reason if any.
    local row=${outcome[j]%%:*} reason=
    [[ ${outcome[j]} == *:* ]] && reason=" +${outcome[j]#*: }"
    [[ ${lines[c + k + 1 + j]:-} =~ ^${port[j]}\ +$row\ +[0-9]+\ +[0-9]+\.[0-9]\ s$reason$ ]] ||
      faults+="${port[j]}'s row: '${lines[c + k + 1 + j]:-}'"$'\n'
  done
  [[ ${lines[c + 2 * k + 1]:-} =~ ^station\ status= ]] || faults+="after the table: '${lines[c + 2 * k + 1]:-}'"$'\n'
  for p in "${port[@]}"; do
    printf '%s\n' "${lines[@]:0:c}" | grep -qxF "$p: Hit space to enter vmfltot monitor" ||
      faults+="no console line of $p above the block"$'\n'
    # Its line twice in all: in the block and in the table.
    [[ $(grep -c "^$p  " <<<"$capture") -eq 2 ]] ||
      faults+="$p's line $(grep -c "^$p  " <<<"$capture") times in the scrollback"$'\n'
  done
  grep -qE '\[[#-]{20}\]' <<<"$capture" && faults+="a progress bar left in the scrollback"$'\n'
  faults+=$(too_wide <<<"$capture")
  if [[ -z $faults ]]; then
    pass "$name: at the end, each outcome on its line and in the table"
  else
    fail "$name: at the end" "$faults"$'\n'"$(tail -14 <<<"$capture")"
  fi
}

reset_once_armed() {
  if within 60 visible_line "^COM$1  armed"; then
    tell_board "$1" reset
  else
    fail "COM$1 armed" "$(pane | tail -5)"
  fi
}

status_is() {
  local got
  got=$(pane | after_command | sed -n 's/^station status=//p')
  if [[ $got == "$2" ]]; then pass "$1: exit status $2"; else fail "$1: exit status" "$got, not $2"; fi
}

flash_is_image() {
  quit_board "$1"
  if [[ $board_status == 0 ]] && cmp -s "$work/flash$1.bin" "$work/data.bin"; then
    pass "COM$1's flash = the image's data"
  else
    fail "COM$1's flash" "board status $board_status, $(stat -c %s "$work/flash$1.bin" 2>/dev/null || echo no) bytes"
  fi
}

# ---- Three boards, all flashed -----------------------------------------------
start_board 1
# A board whose lines carry a cursor move and a screen clear: shown, never
# obeyed (the block and the other boards' lines stay where they are).
start_board 2 --say $'okay:moved \e[2A up' --say $'now:\e[H\e[2Jcleared'
start_board 3
start_pane 100 30 three
type_line "./station --port COM1 --port COM2 --port COM3"
for n in 1 2 3; do reset_once_armed "$n"; done
if watch_run "COM1 COM2 COM3" "three boards"; then
  if grep -qE '^COM[123]  \[[#-]{20}\] +[0-9]+%' "$work/looks"; then
    pass "three boards: a progress bar seen on a board's line"
  else
    fail "three boards: no progress bar seen" "$(tail -8 "$work/looks")"
  fi
  check_end "three boards" "COM1 COM2 COM3" flashed flashed flashed
  status_is "three boards" 0
  if pane | grep -qF 'COM2: moved ^[[2A up' && pane | grep -qF 'COM2: ^[[H^[[2Jcleared'; then
    pass "three boards: a board's escape sequences shown as text"
  else
    fail "three boards: a board's escape sequences" "$(pane | grep '^COM2' | head -8)"
  fi
fi
for n in 1 2 3; do flash_is_image "$n"; done
# The panes as they ended, for a reader (ORBA_STATION_SCREEN=PREFIX).
[[ -z ${ORBA_STATION_SCREEN:-} ]] || pane >"$ORBA_STATION_SCREEN.three"

# ---- Two boards in 60 columns, one that cannot erase --------------------------
# The failing board first: its failure shows on its line, then the other
# goes through its whole transfer beside it.
start_board 4
start_board 5 --erase-fails 4
start_pane 60 30 two
type_line "./station --port COM4 --port COM5"
reset_once_armed 5
within 60 visible_line '^COM5  Can not erase!$' || fail "COM5's failure on its line" "$(pane | tail -5)"
reset_once_armed 4
if watch_run "COM4 COM5" "one cannot erase"; then
  if awk '/^COM4  \[[#-]+\]/ { bar = 1 } /^COM5  Can not erase!$/ { failed = 1 }
      /^--$/ { if (bar && failed) found = 1; bar = failed = 0 } END { exit !found }' "$work/looks"; then
    pass "one cannot erase: its failure on its line beside the other's progress"
  else
    fail "one cannot erase: the failure beside the other's progress" "$(tail -8 "$work/looks")"
  fi
  check_end "one cannot erase" "COM4 COM5" flashed 'cannot-erase: Can not erase!'
  status_is "one cannot erase" 9
fi
flash_is_image 4
quit_board 5
[[ -z ${ORBA_STATION_SCREEN:-} ]] || pane >"$ORBA_STATION_SCREEN.two"

rig_end "station test"
