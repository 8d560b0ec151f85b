#!/usr/bin/env bash
# Builds the two Debian packages as Debian builds them (its build flags):
# orba-tools, the command-line programs, with no Qt and no X library among
# its dependencies, and orba-monitor, the window, which depends on it. Checks
# them (lintian: no error, no warning; the installed files: a manual page and
# the bash completion for every program, the AppStream metadata and the
# desktop entry valid), then proves on a clean Debian 12 root that
# orba-tools installs alone, without Qt, and its tools work there (a
# download through the simulated board included), that orba-monitor then
# installs beside it and starts, that man shows every page and that
# bash-completion loads every completion. The clean root needs root
# (debootstrap, chroot) and the Debian mirror, and takes minutes: the test
# run does the checks before it (--no-root).
#
#   scripts/check-deb.sh            reuse the root folder if it exists
#   FRESH=1 scripts/check-deb.sh    make a new root folder first
#   scripts/check-deb.sh --no-root  the package and its checks, no root folder
#
# Overridable: BUILD_DIR, STAGE_DIR, DEB12_ROOT, MIRROR.
set -euo pipefail

with_root=1
case ${1:-} in
  --no-root) with_root=0 ;;
  "") ;;
  *) echo "usage: scripts/check-deb.sh [--no-root]" >&2; exit 2 ;;
esac

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$src/build-pkg}"
stage="${STAGE_DIR:-$build/stage}"
root="${DEB12_ROOT:-/tmp/deb12root}"
root="$(realpath -m "$root")"
[ "$root" != / ] || { echo "check-deb: DEB12_ROOT must not be /" >&2; exit 1; }
# The packages debootstrap installed. Written last, so a root without it is a
# half-made one (interrupted debootstrap) and is made again.
baseline="$root/.orba-baseline-packages"

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'check-deb: FAIL: %s\n' "$*" >&2; exit 1; }

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
as_root() { "${sudo_cmd[@]}" "$@"; }

# The Debian mirror this machine's apt already uses, so the root comes from
# the same place: a source whose release file says Debian (not its security
# archive), or failing that (lists never fetched) one that names bookworm.
apt_mirror() {
  local site
  site="$(apt-get indextargets --format '$(ORIGIN)|$(LABEL)|$(SITE)' 'Identifier: Packages' 2>/dev/null |
          awk -F'|' '$1 == "Debian" && $2 == "Debian" { print $3; exit }')"
  [ -n "$site" ] || site="$(apt-get indextargets --format '$(RELEASE)|$(SITE)' 'Identifier: Packages' 2>/dev/null |
                            awk -F'|' '$1 == "bookworm" { print $2; exit }')"
  echo "$site"
}
mirror="${MIRROR:-$(apt_mirror)}"
[ -n "$mirror" ] || [ "$with_root" = 0 ] || {
  echo "check-deb: this machine's apt configuration names no Debian mirror; set MIRROR to one (MIRROR=URL scripts/check-deb.sh)" >&2
  exit 1
}

need_host_package() { # command package
  command -v "$1" >/dev/null && return 0
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends "$2"
}

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    as_root umount "${mounted[i]}" 2>/dev/null || as_root umount -l "${mounted[i]}" || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in_root() { # fstype dir
  mountpoint -q "$root/$2" && return 0
  as_root mount -t "$1" "$1" "$root/$2"
  mounted+=("$root/$2")
}

# Runs a shell command in the root with a clean environment, so nothing from
# the host (library or plugin paths, a display) can hide a missing dependency.
in_root() {
  as_root chroot "$root" /usr/bin/env -i \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -ec "$1"
}

read -r -d '' list_installed <<'EOF' || true
dpkg-query -W -f='${Status} ${Package}\n' | awk '$3 == "installed" { print $4 }' | LC_ALL=C sort
EOF

step "1. build with Debian's build flags, install to $stage"
# Hardened as a Debian package is (fortified functions, stack protector,
# read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DORBA_BUILD_TESTS=OFF -DORBA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2
rm -rf "$stage"
cmake --install "$build" --prefix "$stage"
for f in bin/orba-monitor bin/orba-flash bin/orba-term bin/orba-board-sim bin/orba-mkimage \
         share/applications/orba-monitor.desktop \
         share/icons/hicolor/scalable/apps/orba-monitor.svg \
         share/doc/orba-monitor/copyright share/doc/orba-monitor/changelog.gz \
         share/doc/orba-tools/copyright share/doc/orba-tools/changelog.gz; do
  [ -e "$stage/$f" ] || fail "cmake --install did not place $f"
done
# Every program, whichever they are: a manual page and the completion.
programs=()
for b in "$stage"/bin/*; do
  p=$(basename "$b")
  programs+=("$p")
  [ -f "$stage/share/man/man1/$p.1.gz" ] || fail "no manual page for $p"
  [ -f "$stage/share/bash-completion/completions/$p" ] || fail "no bash completion for $p"
done
metainfo=("$stage"/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "no AppStream metadata in share/metainfo"
need_host_package desktop-file-validate desktop-file-utils
need_host_package appstreamcli appstream
bash "$src/tests/packaging/validate-metadata.sh" "${metainfo[0]}" "$stage/share/applications/orba-monitor.desktop" ||
  fail "the desktop metadata does not validate"
for p in "${programs[@]}"; do
  QT_QPA_PLATFORM=offscreen bash "$src/tests/packaging/man-covers-help.sh" "$stage/bin/$p" "$stage/share/man/man1/$p.1.gz" ||
    fail "the manual page of $p does not cover its --help"
done
bash "$src/tests/packaging/completion-test.sh" "$stage/share/bash-completion/completions" "$stage"/bin/* ||
  fail "the installed bash completion fails"
# The labgrid driver, where an environment's imports: names it, and the
# --json report's schema beside it: in place, and the driver valid Python.
for f in share/orba-monitor/labgrid/orbaflash.py share/orba-monitor/report.schema.json; do
  [ -f "$stage/$f" ] || fail "cmake --install did not place $f"
done
python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read())' "$stage/share/orba-monitor/labgrid/orbaflash.py" ||
  fail "the installed labgrid driver is not valid Python"
python3 -m json.tool "$stage/share/orba-monitor/report.schema.json" >/dev/null || fail "the installed report schema is not JSON"
echo "installed files, manual pages, completion and metadata OK"

step "2. cpack, lintian"
rm -f "$build"/orba-monitor_*.deb "$build"/orba-tools_*.deb
(cd "$build" && cpack)
one_deb() { # package
  local debs=("$build/$1"_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one $1 .deb in $build"; fi
  echo "${debs[0]}"
}
headless_deb="$(one_deb orba-tools)"
window_deb="$(one_deb orba-monitor)"
project_version="$(sed -nE 's/^set\(CPACK_PACKAGE_VERSION "([^"]+)"\)/\1/p' "$build/CPackConfig.cmake")"
need_host_package lintian lintian
echo "lintian $(dpkg-query -W -f='${Version}' lintian)"
# Errors and warnings fail; the informational tags are shown. Overrides, if
# ever needed, go in the package with a comment saying why.
check_deb() { # deb
  local deb=$1 field lintian_status=0 lintian_report
  dpkg-deb -I "$deb"
  [ "$(dpkg-deb -f "$deb" Version)" = "$project_version" ] ||
    fail "$(basename "$deb"): version $(dpkg-deb -f "$deb" Version) is not the project's $project_version"
  for field in Description Section Maintainer; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$(basename "$deb"): control field $field is empty"
  done
  echo "lintian $(basename "$deb"):"
  lintian_report=$(lintian --fail-on error,warning --display-level '>=info' --show-overrides "$deb" 2>&1) || lintian_status=$?
  grep -v '^running with root privileges' <<<"$lintian_report" || true
  [ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings in $(basename "$deb") (exit status $lintian_status)"
  echo "lintian: no error, no warning"
}
check_deb "$headless_deb"
check_deb "$window_deb"

# What each package holds: the command-line programs in one, the window in
# the other.
programs_in() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed -n 's|^\./usr/bin/\(..*\)|\1|p' | LC_ALL=C sort | tr '\n' ' '; }
[ "$(programs_in "$headless_deb")" = "orba-board-sim orba-flash orba-mkimage orba-term " ] ||
  fail "orba-tools holds the programs: $(programs_in "$headless_deb")"
[ "$(programs_in "$window_deb")" = "orba-monitor " ] || fail "orba-monitor holds the programs: $(programs_in "$window_deb")"

headless_depends="$(dpkg-deb -f "$headless_deb" Depends)"
echo "orba-tools Depends: $headless_depends"
if grep -qiE 'qt|libx|xcb|libgl|libegl|libopengl|wayland|fonts-' <<<"$headless_depends"; then
  fail "orba-tools depends on a desktop library: $headless_depends"
fi
window_depends="$(dpkg-deb -f "$window_deb" Depends)"
echo "orba-monitor Depends: $window_depends"
for d in libqt6core6 libqt6gui6 libqt6widgets6 fonts-nanum "orba-tools (= $project_version)"; do
  [[ ", $window_depends," == *", $d"[\ ,]* ]] || fail "orba-monitor's Depends lacks $d: $window_depends"
done

if [ "$with_root" = 0 ]; then
  step "PASS: $(basename "$headless_deb") and $(basename "$window_deb") (no clean root: scripts/check-deb.sh runs that)"
  exit 0
fi

step "3. clean Debian 12 root in $root (mirror $mirror)"
if [ "${FRESH:-0}" = 1 ] || [ ! -s "$baseline" ]; then
  need_host_package debootstrap debootstrap
  # A half-made root is unusable: start over. Refuse to wipe a live mount.
  if [ -e "$root" ]; then
    findmnt -rn -o TARGET | grep -q "^$root/" && fail "$root has mounts: unmount them first"
    as_root rm -rf --one-file-system "$root"
  fi
  as_root debootstrap --variant=minbase bookworm "$root" "$mirror"
  in_root "$list_installed" | as_root tee "$baseline" >/dev/null
fi
mount_in_root proc proc
mount_in_root devpts dev/pts   # apt and dpkg want a terminal for their logs
as_root cp /etc/resolv.conf "$root/etc/resolv.conf"
as_root cp "$headless_deb" "$window_deb" "$root/tmp/"

# A reused root must be clean again: purge every package added since
# debootstrap, so apt has to resolve the dependencies anew from the packages.
# An interrupted earlier run may have left dpkg half done.
in_root 'dpkg --configure -a'
added="$(in_root "$list_installed" | LC_ALL=C comm -23 - "$baseline" | tr '\n' ' ')"
if [ -n "$added" ]; then
  in_root "apt-get purge -y -q $added >/dev/null"
fi
in_root "apt-get update -q >/dev/null
         apt-get install -y -q --no-install-recommends /tmp/$(basename "$headless_deb")"

step "orba-tools alone in the root"
desktop_packages="$(in_root "$list_installed" | grep -E '^(libqt6|libx11|libxcb|libgl|libegl|libwayland|fonts-)' || true)"
[ -z "$desktop_packages" ] || fail "installing orba-tools brought desktop packages: $desktop_packages"
echo "no Qt, X, OpenGL, Wayland or font package installed"
# shellcheck disable=SC2016 # expanded inside the root, not here
in_root 'for b in /usr/bin/orba-flash /usr/bin/orba-term /usr/bin/orba-board-sim /usr/bin/orba-mkimage; do
           if ldd "$b" | grep "not found"; then echo "unresolved libraries: $b"; exit 1; fi
         done'
in_root 'orba-board-sim --help >/dev/null' || fail "orba-board-sim --help failed"
in_root 'orba-flash --version | grep -qx "orba-flash [0-9.]*"' || fail "orba-flash --version failed"
in_root 'orba-term --list' || fail "orba-term --list failed"
# No board there: the image is refused (4) before any port is looked at.
# The commands run under sh -e: the expected failure must not end the shell.
in_root 'cd /tmp && status=0 && { orba-flash --image /nonexistent.hex || status=$?; } && test "$status" -eq 4' ||
  fail "orba-flash did not refuse a missing image"
in_root 'orba-mkimage --help >/dev/null' || fail "orba-mkimage --help failed"
in_root 'orba-mkimage --out /tmp/check.hex >/dev/null && test -s /tmp/check.hex' ||
  fail "orba-mkimage wrote no image"
# A download: the simulated board on a pseudo-terminal mapped as COM1,
# orba-flash armed on it, then the board reset (SIGUSR1), as a user would
# press its reset key.
# shellcheck disable=SC2016 # expanded inside the root, not here
in_root 'rm -rf /tmp/download && mkdir /tmp/download && cd /tmp/download
         export XDG_CONFIG_HOME=/tmp/download/config
         within() { i=0; until eval "$1"; do i=$((i + 1)); [ $i -lt 400 ] || return 1; sleep 0.05; done; }
         orba-mkimage --size 8K --out os.hex.tmp >/dev/null
         orba-board-sim --com 1 --no-stdin --quiet --summary summary.txt </dev/null >/dev/null &
         board=$!
         trap "kill $board 2>/dev/null || true" EXIT
         within "test -e config/orba-monitor/devices/com1" || { echo "the board did not start"; exit 1; }
         orba-flash --timeout 60 --json report.json >out 2>err &
         flash=$!
         within "grep -q armed err" || { cat err; exit 1; }
         kill -USR1 $board
         status=0
         wait $flash || status=$?
         tail -2 err
         test "$status" -eq 0 && grep -q "\"flashed\"" report.json' ||
  fail "orba-flash did not download an image to the simulated board"
echo "a download through the simulated board: flashed"

step "orba-monitor beside it"
in_root "apt-get install -y -q --no-install-recommends /tmp/$(basename "$window_deb")"
# shellcheck disable=SC2016 # expanded inside the root, not here
in_root 'for b in /usr/bin/orba-monitor /usr/lib/*/qt6/plugins/platforms/*.so; do
           if ldd "$b" | grep "not found"; then echo "unresolved libraries: $b"; exit 1; fi
         done'

# The tool has no command line: with no board it reports the failed connection
# in its window and keeps running, so being killed by timeout (124) is success.
# Without a device map its COM1 is /dev/ttyS0: the root must have none, or
# the window would open this machine's serial port (the kernel's console).
[ ! -e "$root/dev/ttyS0" ] || fail "$root/dev/ttyS0 exists: the window would open it"
set +e
in_root 'mkdir -p -m 700 /tmp/xdg-root && cd /tmp &&
         XDG_RUNTIME_DIR=/tmp/xdg-root QT_QPA_PLATFORM=offscreen timeout 5 orba-monitor 2>/tmp/orba-monitor.err'
rc=$?
set -e
in_root 'cat /tmp/orba-monitor.err' >&2
echo "offscreen start: exit code $rc"
[ "$rc" -eq 124 ] || fail "orba-monitor exited with $rc instead of running until killed"
if in_root 'grep -iE "could not (load|find).*plugin|cannot open shared object" /tmp/orba-monitor.err'; then
  fail "Qt reported a missing plugin or library"
fi

step "manual pages, completion and metadata as the root's own tools see them"
# Added after the package, so its dependencies were resolved without them.
in_root "apt-get install -y -q --no-install-recommends man-db bash-completion appstream >/dev/null"
for p in "${programs[@]}"; do
  in_root "man -w $p >/dev/null" || fail "man does not find the page of $p in the root"
  page="$(in_root "MANWIDTH=80 man -P cat $p 2>&1")"
  if ! grep -q "^NAME" <<<"$page" || ! grep -q "^ *$p - " <<<"$page"; then fail "man $p shows no page: $page"; fi
  warnings="$(in_root "MANWIDTH=80 man --warnings -E UTF-8 $p 2>&1 >/dev/null")"
  [ -z "$warnings" ] || fail "man $p warns: $warnings"
  # What an interactive bash does at the first Tab after the command's name.
  # shellcheck disable=SC2016 # expanded by bash in the root
  loaded="$(in_root 'bash -c ". /usr/share/bash-completion/bash_completion; _completion_loader '"$p"'; complete -p '"$p"'"')" ||
    fail "bash-completion loads no completion for $p in the root"
  echo "$p: $(grep -c . <<<"$page") lines of manual; $loaded"
done
# shellcheck disable=SC2016 # expanded by bash in the root
words="$(in_root 'bash -c ". /usr/share/bash-completion/bash_completion; _completion_loader orba-flash
  COMP_LINE=\"orba-flash --reset \" COMP_POINT=19 COMP_WORDS=(orba-flash --reset \"\") COMP_CWORD=2
  _orba orba-flash \"\" --reset; echo \${COMPREPLY[*]}"')"
[ "$words" = "none dtr rts" ] || fail "orba-flash --reset <Tab> in the root offers '$words'"
echo "orba-flash --reset <Tab>: $words"
in_root 'appstreamcli refresh-cache --force >/dev/null'
component="$(in_root "appstreamcli get $(basename "${metainfo[0]}" .metainfo.xml)")" ||
  fail "AppStream does not know the package's component in the root"
grep -q "Orba Monitor" <<<"$component" || fail "AppStream's component: $component"
echo "$component" | head -4

step "PASS: on a clean Debian 12, $(basename "$headless_deb") installs alone without Qt and downloads an image, $(basename "$window_deb") installs beside it and starts, man shows every page and bash completes every program"
