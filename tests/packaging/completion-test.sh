#!/usr/bin/env bash
# The bash completion as bash-completion loads and calls it: found by each
# program's name in a completions folder, then called with COMP_WORDS cut
# as bash cuts them, against a device map of our own.
#
#   completion-test.sh COMPLETIONS_DIR PROGRAM...
set -uo pipefail
completions=$(cd "$1" && pwd)
shift
for program in "$@"; do PATH=$(cd "$(dirname "$program")" && pwd):$PATH; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed" >&2; exit 1; }

# The map: ports to offer, and entries to pass over or not to trust.
map=$work/config/orba-monitor/devices
mkdir -p "$map" "$work/dev" "$work/images/sub"
ln -s /nonexistent/ttyUSB7 "$map/com1"                        # a device gone: still a name
printf 'rfc2217://farm-3.lab:7001\r\n' >"$map/com3"
printf '  tcp://[2001:db8::7]:7002 \n' >"$map/com4"
# shellcheck disable=SC2016 # the text must hold the unexpanded command
printf 'tcp://$(touch %s/expanded):7003\n' "$work" >"$map/com5" # never expanded
printf 'tcp://%0400d:1\n' 0 >"$map/com6"                       # too long for the programs
mkdir "$map/com7"                                              # no port
mkfifo "$map/com8"                                             # reading it would block
ln -s "$map/com8" "$map/com9"                                  # a link: not read
ln -s /dev/null "$map/com300"
ln -s /dev/null "$map/com0"
ln -s /dev/null "$map/com01"
ln -s /dev/null "$map/comx"
: >"$work/dev/ttyFAKE0"
: >"$work/images/os.hex.tmp"
export XDG_CONFIG_HOME=$work/config

# Loaded the way bash-completion does on first use, from a user folder.
mkdir -p "$work/user"
ln -s "$completions" "$work/user/completions"
export BASH_COMPLETION_USER_DIR=$work/user

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
names=("${@##*/}")
for name in "${names[@]}"; do
  complete -r "${names[@]}" 2>/dev/null
  if ! __load_completion "$name" || [[ $(complete -p "$name" 2>/dev/null) != *"-F _orba "* ]]; then
    fail "$name: no completion loaded from $completions/$name"
  fi
done

# Cuts LINE (completed at its end) into COMP_WORDS as bash does: blanks
# separate words, and a run of ':' or '=' is a word of its own.
split_line() {
  COMP_LINE=$1 COMP_POINT=${#1} COMP_WORDS=()
  local word='' c i kind=''
  for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    if [[ $c == ' ' ]]; then
      [[ -n $word ]] && COMP_WORDS+=("$word")
      word='' kind=''
    elif [[ $c == [:=] ]]; then
      [[ $kind == text && -n $word ]] && { COMP_WORDS+=("$word"); word=; }
      word+=$c kind=break
    else
      [[ $kind == break ]] && { COMP_WORDS+=("$word"); word=; }
      word+=$c kind=text
    fi
  done
  COMP_WORDS+=("$word")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# Prints the completions of LINE, sorted, one a line.
complete_line() {
  split_line "$1"
  COMPREPLY=()
  local registered
  # Loaded at the command's first Tab, as bash does: each package's script
  # registers its own programs.
  if ! complete -p "${COMP_WORDS[0]}" >/dev/null 2>&1; then
    __load_completion "${COMP_WORDS[0]}" || return 1
  fi
  registered=$(complete -p "${COMP_WORDS[0]}") || return 1
  registered=${registered#*-F }
  "${registered%% *}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# line | how to compare (exact: the whole set; has: these among others) | words
cases=(
  "orba-flash --port CO|exact|COM1 COM3 COM4 COM5 COM6 COM9"
  "orba-flash --port |has|COM1 COM3 rfc2217://farm-3.lab:7001 tcp://[2001:db8::7]:7002"
  "orba-flash --port rfc|exact|rfc2217://farm-3.lab:7001"
  "orba-flash --port rfc2217://farm|exact|//farm-3.lab:7001"
  "orba-flash --port tcp://[2001:db8|exact|db8::7]:7002"
  "orba-flash --port=CO|exact|COM1 COM3 COM4 COM5 COM6 COM9"
  "orba-flash --port $work/dev/tt|exact|$work/dev/ttyFAKE0"
  "orba-flash --image $work/images/o|exact|$work/images/os.hex.tmp"
  "orba-flash --json $work/images/s|exact|$work/images/sub"
  "orba-flash --reset |exact|dtr none rts"
  "orba-flash --reset d|exact|dtr"
  "orba-flash --until |exact|programmed transfer"
  "orba-flash --until=t|exact|transfer"
  "orba-flash --timeout |exact|"
  "orba-flash --q|exact|--quiet"
  "orba-flash --quiet --p|exact|--port --ports"
  "orba-flash --ports $work/images/o|exact|$work/images/os.hex.tmp"
  "orba-flash --|exact|--help --image --json --list --monitor --monitor-for --port --ports --quiet --reset --timeout --until --version"
  "orba-monitor --|exact|--help --json --list --port --version"
  "orba-term --|exact|--echo --help --hex --json --list --log --port --reset --start --stay --timeout --timestamp --timestamp-delta --version"
  "orba-term --reset |exact|dtr rts"
  "orba-monitor --port CO|exact|COM1 COM3 COM4 COM5 COM6 COM9"
  "orba-flash --port au|exact|auto"
  "orba-term --port a|exact|auto"
  "orba-monitor --port au|exact|"
  "orba-mkimage --type |exact|1 2 3"
  "orba-mkimage --out $work/images/o|exact|$work/images/os.hex.tmp"
  "orba-mkimage --size |exact|"
  "orba-mkimage --he|exact|--header --help"
  "orba-board-sim --config-home $work/images/|exact|$work/images/sub"
  "orba-board-sim --device $work/dev/|exact|$work/dev/ttyFAKE0"
  "orba-board-sim --no-st|exact|--no-stdin"
)
for case in "${cases[@]}"; do
  IFS='|' read -r line how words <<<"$case"
  name=${line%% *}
  [[ " $* " == *"/$name "* ]] || continue # a program not built here
  got=$(complete_line "$line" | tr '\n' ' ')
  got=${got% }
  want=$(tr ' ' '\n' <<<"$words" | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ')
  want=${want% }
  if [[ $how == exact ]]; then
    [[ $got == "$want" ]] || fail "'$line': got '$got', want '$want'"
  else
    for word in $want; do
      [[ " $got " == *" $word "* ]] || fail "'$line': no '$word' in '$got'"
    done
  fi
done

# The map's text entries are data, not commands.
[[ ! -e $work/expanded ]] || fail "a device-map entry's text was run"

# No map at all, a relative XDG_CONFIG_HOME (ignored, as the programs do):
# no error, no ports from it.
XDG_CONFIG_HOME=relative HOME=$work/empty-home
got=$(complete_line "orba-flash --port CO" 2>&1)
[[ -z $got ]] || fail "'orba-flash --port CO' with no map: got '$got'"

echo "completion test: ${#cases[@]} cases, $failures failure(s)"
((failures == 0))
