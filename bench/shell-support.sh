# What the shell benchmarks share; sourced, not run.

# Runs COMMAND... every tenth of a second until it succeeds, at most TENTHS
# times more; fails if it never does.
within() {
  local tenths=$1
  shift
  until "$@"; do
    ((tenths-- > 0)) || return 1
    sleep 0.1
  done
}

# A process's user and system time, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Waits until the process's processor time stops growing over PERIOD
# seconds (default 0.3: it has drained what it was given) and prints it, in
# ticks.
settled_cpu_ticks() {
  local pid=$1 period=${2:-0.3} before after
  after=$(cpu_ticks "$pid")
  while :; do
    before=$after
    sleep "$period"
    after=$(cpu_ticks "$pid")
    [[ $after == "$before" ]] && break
  done
  echo "$after"
}

# A scratch folder ($work) and a tmux server of its own (tmux_), both gone
# when the script ends, with the stream's descriptor 3 closed.
tmux_workspace() {
  work=$(mktemp -d "/tmp/orba-bench-$1.XXXXXX")
  tmux_() { tmux -S "$work/tmux.sock" -f /dev/null "$@"; }
  cleanup() {
    set +e
    tmux_ kill-server 2>/dev/null
    exec 3>&- 2>/dev/null
    rm -rf "$work"
  }
  trap cleanup EXIT
}
