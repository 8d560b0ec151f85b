# Sourced by the terminal scripts: a work folder of their own, PASS/FAIL
# lines, waits with a deadline, and the simulated board on a pseudo-terminal
# mapped as COM1 in a private device map, told what to do through fd 4.
#
#   source board-rig.sh NAME LINUX_BUILD
#   rig_start_board [orba-board-sim options...]
#   board reset | say TEXT | save | unplug | plug ...
#   rig_start_pane; run_in_pane NAME [orba-term options...]; keys ...; screen
#   rig_on_exit() { ... }   # optional: the script's own clean-up, run first
#   rig_end "NAME test"     # the failure count, and the script's status
build=$(cd "$2" && pwd)
tools=$build/tools
work=$(mktemp -d "/tmp/orba-$1.XXXXXX")
board_pid=

rig_cleanup() {
  set +e
  declare -F rig_on_exit >/dev/null && rig_on_exit
  [[ -S $work/tmux.sock ]] && tmux_ kill-server 2>/dev/null
  exec 4>&- 2>/dev/null
  [[ -n $board_pid ]] && wait "$board_pid" 2>/dev/null
  rm -rf "$work"
}
trap rig_cleanup EXIT

failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }

# Polled with a deadline: `within 20 COMMAND...` holds once COMMAND does.
within() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

# The board maps itself as COM1 (again after each plug); its summary goes
# to $work/summary.txt.
rig_start_board() {
  mkfifo "$work/board.in"
  "$tools/orba-board-sim" --com 1 --config-home "$XDG_CONFIG_HOME" --print-path --quiet \
    --summary "$work/summary.txt" "$@" <"$work/board.in" >"$work/board.out" &
  board_pid=$!
  exec 4>"$work/board.in"
  within 20 test -s "$work/board.out" || { echo "the board did not start" >&2; exit 1; }
}
board() { printf '%s\n' "$*" >&4; }

# A real terminal: a tmux pane on a server of its own, typed at with
# send-keys and read with capture-pane.
tmux_() { tmux -S "$work/tmux.sock" -f /dev/null "$@"; }
screen() { tmux_ capture-pane -p -J -S -2000 -t term; }
shows() { screen | grep -qF -- "$1"; }
shows_times() { [[ $(screen | grep -cF -- "$1") -ge $2 ]]; }
wait_screen() { within 20 shows "$1"; }
keys() { tmux_ send-keys -t term "$@"; }

# A shell in a pane, with nothing of the user's.
rig_start_pane() {
  tmux_ new-session -d -s term -x 150 -y 50 -c "$work" \
    -e "XDG_CONFIG_HOME=$XDG_CONFIG_HOME" -e "ASAN_OPTIONS=${ASAN_OPTIONS:-}" -e "LSAN_OPTIONS=${LSAN_OPTIONS:-}" \
    bash --norc --noprofile
}
# orba-term in the pane between two readings of the terminal's settings
# (NAME.before, NAME.after); its status shown as "NAME status=N".
run_in_pane() {
  local name=$1
  shift
  keys -l "stty -g >$name.before; $(printf '%q ' "$build/terminal/orba-term" "$@"); echo \"$name status=\$?\"; stty -g >$name.after"
  keys Enter
}

rig_end() {
  echo "$1: $failures failure(s)"
  ((failures == 0))
}
