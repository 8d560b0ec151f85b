#!/usr/bin/env bash
# Builds the Debian package and proves it installs on a clean Debian 12 root
# and that the installed tools start there. Not part of the test run: it needs
# root (debootstrap, chroot) and the Debian mirror.
#
#   scripts/check-deb.sh            reuse the root folder if it exists
#   FRESH=1 scripts/check-deb.sh    make a new root folder first
#
# Overridable: BUILD_DIR, STAGE_DIR, DEB12_ROOT, MIRROR.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$src/build-pkg}"
stage="${STAGE_DIR:-/tmp/orba-stage}"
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
[ -n "$mirror" ] || {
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

step "1. build, install to $stage"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORBA_BUILD_TESTS=OFF -DORBA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2
rm -rf "$stage"
cmake --install "$build" --prefix "$stage"
for f in bin/orba-monitor bin/orba-flash bin/orba-board-sim bin/orba-mkimage \
         share/applications/orba-monitor.desktop \
         share/icons/hicolor/scalable/apps/orba-monitor.svg; do
  [ -e "$stage/$f" ] || fail "cmake --install did not place $f"
done
need_host_package desktop-file-validate desktop-file-utils
desktop-file-validate "$stage/share/applications/orba-monitor.desktop" ||
  fail "desktop entry does not validate"
echo "installed files and desktop entry OK"

step "2. cpack"
rm -f "$build"/orba-monitor_*.deb
(cd "$build" && cpack)
debs=("$build"/orba-monitor_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb in $build"; fi
deb="${debs[0]}"
dpkg-deb -I "$deb"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libqt6core6 libqt6gui6 libqt6widgets6 fonts-nanum; do
  [[ ",$depends," =~ [,\ ]${d}[\ ,] ]] || fail "Depends lacks $d: $depends"
done
project_version="$(sed -nE 's/^set\(CPACK_PACKAGE_VERSION "([^"]+)"\)/\1/p' "$build/CPackConfig.cmake")"
[ "$(dpkg-deb -f "$deb" Version)" = "$project_version" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version) is not the project's $project_version"
for field in Description Section Maintainer; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
done
echo "Depends: $depends"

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
as_root cp "$deb" "$root/tmp/"
pkg="/tmp/$(basename "$deb")"

# A reused root must be clean again: purge every package added since
# debootstrap, so apt has to resolve the dependencies anew from this package.
# An interrupted earlier run may have left dpkg half done.
in_root 'dpkg --configure -a'
added="$(in_root "$list_installed" | LC_ALL=C comm -23 - "$baseline" | tr '\n' ' ')"
if [ -n "$added" ]; then
  in_root "apt-get purge -y -q $added >/dev/null"
fi
in_root "apt-get update -q >/dev/null
         apt-get install -y -q --no-install-recommends $pkg"

step "run the installed tools in the root"
# shellcheck disable=SC2016 # expanded inside the root, not here
in_root 'for b in /usr/bin/orba-monitor /usr/bin/orba-flash /usr/bin/orba-board-sim /usr/bin/orba-mkimage \
                  /usr/lib/*/qt6/plugins/platforms/*.so; do
           if ldd "$b" | grep "not found"; then echo "unresolved libraries: $b"; exit 1; fi
         done'
in_root 'orba-board-sim --help >/dev/null' || fail "orba-board-sim --help failed"
in_root 'orba-flash --version | grep -qx "orba-flash [0-9.]*"' || fail "orba-flash --version failed"
# No board there: the image is refused (4) before any port is looked at.
# The commands run under sh -e: the expected failure must not end the shell.
in_root 'cd /tmp && status=0 && { orba-flash --image /nonexistent.hex || status=$?; } && test "$status" -eq 4' ||
  fail "orba-flash did not refuse a missing image"
in_root 'orba-mkimage --help >/dev/null' || fail "orba-mkimage --help failed"
in_root 'orba-mkimage --out /tmp/check.hex >/dev/null && test -s /tmp/check.hex' ||
  fail "orba-mkimage wrote no image"

# The tool has no command line: with no board it reports the failed connection
# in its window and keeps running, so being killed by timeout (124) is success.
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

step "PASS: $(basename "$deb") installs on a clean Debian 12 and its tools start"
