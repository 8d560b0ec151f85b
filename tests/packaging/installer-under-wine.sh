#!/usr/bin/env bash
# The Windows installer's upgrade and removal, silent, under Wine: an older
# release installed in a folder of the user's choice, with the user's own
# files and settings beside it; this release's installer run over it; then
# its uninstaller.
#
#   tests/packaging/installer-under-wine.sh WINDOWS_BUILD
#
# WINDOWS_BUILD is scripts/build-windows.sh's folder: its installer is this
# release, and its staged programs make the older one (a lower version, and
# a file of its own that this release no longer ships). Wine runs only in the
# private mount namespace of scripts/wine-env.sh, in the prefix of the other
# Windows tests (never run beside them).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win=$(cd "$1" && pwd)

export ORBA_WINE_DIR=${ORBA_WINE_DIR:-$win/wine}
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
orba_wine_enter "$@"

version=$(sed -n 's/^project(OrbaMonitor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
new_setup=$win/orba-monitor-$version-setup.exe
stage=$win/package/orba-monitor-$version
if [[ ! -f $new_setup || ! -f $stage/orba-monitor.exe ]]; then
  echo "installer test: no $new_setup or staged programs (scripts/build-windows.sh makes them)" >&2
  exit 1
fi

work=$(mktemp -d "$win/installer-test.XXXXXX")
cleanup() {
  set +e
  orba_wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The older release: its script as it would have been, shipping one more file.
old_version=0.9.0
cp -r "$stage" "$work/old"
echo "release $old_version" >"$work/old/README.txt"
echo "what changed in $old_version" >"$work/old/CHANGES-0.9.txt"
sed -e 's|^\(  File "${SOURCE}\\README.txt"\)$|\1\n  File "${SOURCE}\\CHANGES-0.9.txt"|' \
  -e 's|^\(  Delete "$INSTDIR\\README.txt"\)$|\1\n  Delete "$INSTDIR\\CHANGES-0.9.txt"|' \
  "$root/packaging/windows/orba-monitor.nsi" >"$work/old.nsi"
if [[ $(grep -c 'CHANGES-0.9.txt' "$work/old.nsi") != 2 ]]; then
  echo "installer test: the older release's script could not be made from orba-monitor.nsi" >&2
  exit 1
fi
makensis -V2 -DVERSION="$old_version" -DSOURCE="$work/old" -DOUTFILE="$work/old-setup.exe" "$work/old.nsi"

orba_wine_prefix
wine_run() { "$ORBA_WINE_LOADER" "$@" 2>/dev/null | tr -d '\r'; }
reg_query() { wine_run reg query "$@"; }

drive_c=$WINEPREFIX/drive_c
# No blank in it: Wine would quote the argument, and /D= takes the rest of
# the command line as it is.
chosen_win='C:\Tools\Orba' chosen=$drive_c/Tools/Orba
default=$drive_c/Program\ Files/Orba\ Monitor
menu=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Orba\ Monitor.lnk
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrbaMonitor'
settings='HKCU\Software\Orba Monitor'

# Whatever an earlier run left.
wine_run reg delete "$key" /f >/dev/null || true
wine_run reg delete "$settings" /f >/dev/null || true
rm -rf "$chosen" "$default" "$menu"

failures=0
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
check() { # name condition-command...
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
entries() { # the Add/Remove Programs entries of the tool, in both registry views
  local view count=0
  for view in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
    count=$((count + $(reg_query "$view" /s | grep -c 'DisplayName.*Orba serial monitor' || true)))
  done
  echo "$count"
}
shown_version() { reg_query "$key" /v DisplayVersion | sed -nE 's/.*DisplayVersion +REG_SZ +//p'; }
installed_files() { (cd "$1" && find . -type f | sort); }
# The uninstaller runs a copy of itself from the temporary folder and
# returns at once; its last step is the registry key.
wait_uninstalled() {
  for _ in $(seq 300); do
    reg_query "$key" >/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# 1. The older release, in a folder the user chose; the user's files and a
# remembered setting beside it.
wine_run "$work/old-setup.exe" /S "/D=$chosen_win" >/dev/null || true
if [[ -f $chosen/orba-monitor.exe && -f $chosen/CHANGES-0.9.txt && $(shown_version) == "$old_version" ]]; then
  pass "older release installed in the chosen folder, version $old_version shown"
else
  fail "older release installed in the chosen folder" "$(ls "$chosen" 2>&1 | tr '\n' ' ') version '$(shown_version)'"
  exit 1
fi
printf 'S00600004844521B\r\n' >"$chosen/os.hex.tmp"
printf 'a capture\r\n' >"$chosen/ghc"
wine_run reg add "$settings" /v Port /t REG_SZ /d COM3 /f >/dev/null

# 2. This release over it, as a user runs it: no folder given.
wine_run "$new_setup" /S >/dev/null || true
check "upgrade: version $version shown" test "$(shown_version)" = "$version"
check "upgrade: one entry in Add/Remove Programs" test "$(entries)" = 1
check "upgrade: in the folder the older release was in, no second copy" \
  test -f "$chosen/orba-monitor.exe" -a ! -e "$default"
check "upgrade: this release's files" cmp -s "$stage/README.txt" "$chosen/README.txt"
check "upgrade: the older release's own file gone" test ! -e "$chosen/CHANGES-0.9.txt"
check "upgrade: the user's files kept" \
  test "$(cat "$chosen/os.hex.tmp")" = $'S00600004844521B\r' -a "$(cat "$chosen/ghc")" = $'a capture\r'
check "upgrade: the Start-menu entry starts the installed window" \
  grep -qaF "$chosen_win\\orba-monitor.exe" "$menu"
installed=$(installed_files "$chosen" | grep -vxF -e ./os.hex.tmp -e ./ghc)

# 3. The uninstaller, as Add/Remove Programs runs it.
uninstall=$(reg_query "$key" /v QuietUninstallString | sed -nE 's/.*QuietUninstallString +REG_SZ +//p')
check "uninstall command registered" test "$uninstall" = "\"$chosen_win\\uninstall.exe\" /S"
wine_run "$chosen_win\\uninstall.exe" /S >/dev/null || true
check "uninstaller: the entry in Add/Remove Programs gone" wait_uninstalled
left=$(while read -r f; do if [[ -e $chosen/$f ]]; then echo "$f"; fi; done <<<"$installed")
check "uninstaller: every installed file gone (left: ${left:-none})" test -z "$left"
check "uninstaller: the Start-menu entry gone" test ! -e "$menu"
check "uninstaller: the user's files kept" test -f "$chosen/os.hex.tmp" -a -f "$chosen/ghc"
check "uninstaller: the user's setting kept" eval 'reg_query "$settings" /v Port | grep -q COM3'

# 4. Installed where it goes by default and removed: nothing of it stays.
rm -rf "$chosen"
wine_run "$new_setup" /S >/dev/null || true
check "default install in Program Files" test -f "$default/orba-monitor.exe"
wine_run "$default/uninstall.exe" /S >/dev/null || true
wait_uninstalled || true
check "uninstaller: the folder gone" test ! -e "$default"
wine_run reg delete "$settings" /f >/dev/null || true

echo "installer test: $failures failure(s)"
((failures == 0))
