# Sourced by the terminal scripts: a work folder of their own, PASS/FAIL
# lines, waits with a deadline, and the simulated board on a pseudo-terminal
# mapped as COM1 in a private device map, told what to do through fd 4.
#
#   source board-rig.sh NAME LINUX_BUILD
#   rig_start_board [orba-board-sim options...]
#   board reset | say TEXT | save | unplug | plug ...
#   rig_on_exit() { ... }   # optional: the script's own clean-up, run first
#   rig_end "NAME test"     # the failure count, and the script's status
build=$(cd "$2" && pwd)
tools=$build/tools
work=$(mktemp -d "/tmp/orba-$1.XXXXXX")
board_pid=

rig_cleanup() {
  set +e
  declare -F rig_on_exit >/dev/null && rig_on_exit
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

rig_end() {
  echo "$1: $failures failure(s)"
  ((failures == 0))
}
