#!/usr/bin/env bash
# The lab: the tool against real kernel drivers. Boots Debian's own kernel in
# QEMU with a busybox initramfs; the guest's root is this machine's root over
# 9p, read-only under a tmpfs overlay, so the guest runs the build tree as it
# is. An emulated FTDI adapter (ftdi_sio, /dev/ttyUSB0) for the tool and a
# 16550 UART (8250, /dev/ttyS1) for the simulated board are joined on the host
# as a null-modem cable by orba-lab-host, which also pulls and plugs the
# adapter through QEMU's monitor when the guest's tests ask.
#
#   scripts/lab.sh [--build DIR] [--prepare] [--results-only] [-- ARGS FOR THE GUEST TEST]
#
# The guest leaves its GoogleTest report in DIR/lab/out/results.xml, and its
# guard's (whether it sees everything it runs) in DIR/lab/out/guard.txt.
# --results-only succeeds once the guest has run its tests, whatever their
# verdicts, or its guard has refused to (the test run gives each case and the
# guard a verdict of its own, from those files).
# --prepare only fetches the kernel into the cache (done by scripts/test.sh
# before the tests, so no download happens inside a test's time limit).
# The kernel is not installed: the linux-image package is downloaded and
# unpacked into $ORBA_LAB_CACHE (default .cache/lab in the source tree), and
# the ELF image inside its vmlinuz is booted directly (QEMU's PVH entry), which
# skips the decompressor that crawls under emulation.
# QEMU runs under TCG unless ORBA_LAB_ACCEL=kvm: the nested KVM of the CI
# machines cannot run an ordinary kernel. ORBA_LAB_GUEST_COMMAND runs a shell
# command in the guest instead of the tests (a developer's look around; no
# single quotes in it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-test
prepare_only=0
results_only=0
guest_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --prepare) prepare_only=1; shift ;;
    --results-only) results_only=1; shift ;;
    --) shift; guest_args=("$@"); break ;;
    *) echo "usage: scripts/lab.sh [--build DIR] [--prepare] [--results-only] [-- GUEST-TEST-ARGS]" >&2; exit 2 ;;
  esac
done
cache=${ORBA_LAB_CACHE:-$root/.cache/lab}

fail() { echo "lab: $*" >&2; exit 1; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
t_start=$(now)

# Debian's kernel, unpacked once per version: $kdir/vmlinux (ELF) and
# $kdir/lib/modules/<version>.
fetch_kernel() {
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$package" ] || fail "apt knows no linux-image-amd64 (run scripts/setup.sh)"
  kdir=$cache/$package
  if [ -f "$kdir/ready" ]; then
    ln -sfn "$package" "$cache/current"
    return 0
  fi
  echo "lab: fetching $package into $kdir"
  rm -rf "$kdir.tmp" && mkdir -p "$kdir.tmp"
  (cd "$kdir.tmp" && { apt-get download -q "$package" 2>/dev/null || { apt-get update -q >/dev/null && apt-get download -q "$package"; }; }) \
    || fail "cannot download $package"
  dpkg-deb -x "$kdir.tmp"/*.deb "$kdir.tmp/root"
  local vmlinuz
  vmlinuz=$(ls "$kdir.tmp"/root/boot/vmlinuz-*)
  extract_elf "$vmlinuz" "$kdir.tmp/vmlinux" || fail "no ELF image found inside $vmlinuz"
  mv "$kdir.tmp/root/lib" "$kdir.tmp/lib"
  rm -rf "$kdir.tmp/root" "$kdir.tmp"/*.deb
  # Module name (with "_" for "-", as the kernel matches them) and file,
  # relative to the kernel's folder (whose own path may hold spaces).
  find "$kdir.tmp/lib/modules" -name '*.ko*' -printf '%f %P\n' \
    | awk '{ name = $1; sub(/\.ko.*/, "", name); gsub(/-/, "_", name); print name, "lib/modules/" $2 }' \
    >"$kdir.tmp/modules.index"
  touch "$kdir.tmp/ready"
  # One kernel is enough: an older one goes.
  find "$cache" -mindepth 1 -maxdepth 1 -name 'linux-image-*' ! -name "$package.tmp" -exec rm -rf {} +
  mv "$kdir.tmp" "$kdir"
  ln -sfn "$package" "$cache/current"
}

# The kernel's ELF image inside a bzImage: the payload is compressed data
# somewhere after the setup code; try each place a known compression's magic
# appears until one unpacks into an ELF file.
extract_elf() {
  local image=$1 out=$2 magic tool offset
  for pair in 'fd377a585a00:xz -dc' '1f8b0800:gzip -dc' '28b52ffd:zstd -dcq' '5d000000:lzma -dc' '894c5a4f:lzop -dc'; do
    magic=${pair%%:*} tool=${pair#*:}
    command -v "${tool%% *}" >/dev/null || continue
    for offset in $(od -An -v -tx1 -w1 "$image" | tr -d ' \n' | grep -ob "$magic" | cut -d: -f1); do
      [ $((offset % 2)) -eq 0 ] || continue  # a match across two bytes' digits
      tail -c +$((offset / 2 + 1)) "$image" | $tool >"$out" 2>/dev/null || true
      [ "$(head -c 4 "$out" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && return 0
    done
  done
  rm -f "$out"
  return 1
}

# --prepare asks apt for the newest kernel; a run takes the one fetched last.
if [ "$prepare_only" = 1 ] || [ ! -f "$cache/current/ready" ]; then fetch_kernel; fi
[ "$prepare_only" = 1 ] && exit 0
kdir=$(readlink -f "$cache/current")

qemu=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is missing (scripts/setup.sh installs qemu-system-x86)"
busybox=$(command -v busybox) || fail "busybox is missing (scripts/setup.sh installs busybox-static)"
file -L "$busybox" | grep -q 'statically linked' || fail "$busybox is not the static busybox (busybox-static)"
for program in "$build/tests/lab/orba-lab-host" "$build/tests/lab/lab_guest_test" "$build/window-qt/orba-monitor"; do
  [ -x "$program" ] || fail "$program is not built (cmake --build $build)"
done
# What the guest runs, as this side sees it: its guard checks each is there.
guest_needs=(
  "$root/tests/lab/guest-run.sh" "$root/scripts/lsan.supp"
  "$build/tests/lab/lab_guest_test" "$build/window-qt/orba-monitor" "$build/tests/window-qt/orba_window_status_probe"
  "$build/tools/orba-board-sim" "$build/tools/orba-mkimage"
)
for file in "${guest_needs[@]}"; do [ -e "$file" ] || fail "$file is missing (cmake --build $build)"; done
# The guest shows the host's root, but hides some folders under fresh ones of
# its own (guest-init.sh); a tree there is given to it again at its own path.
# Each tree as named here and as it really lies (a name through a symbolic
# link would lead elsewhere in the guest), one "path" line a "real" line.
trees=()
for dir in "$root" "$build"; do
  case $dir in *$'\n'*) fail "a path with a line break cannot go to the guest: $dir" ;; esac
  trees+=("$dir" "$(cd "$dir" && pwd -P)")
done

kversion=$(ls "$kdir/lib/modules")
work=$build/lab
out=$work/out
rm -rf "$work" && mkdir -p "$work/initramfs" "$out"
# Unix socket paths are short: the sockets live in a private folder in /tmp.
sockets=$(mktemp -d /tmp/orba-lab.XXXXXX)
trap 'rm -rf "$sockets"' EXIT

# The initramfs: busybox, the modules the lab's devices need (with what they
# depend on, in load order, decompressed if the package compresses them), an
# init and the lab's settings.
modules_needed=(virtio_pci 9pnet_virtio 9p overlay virtio_console xhci_pci ftdi_sio)
declare -A loaded=()
ir=$work/initramfs
mkdir -p "$ir/bin" "$ir/modules"
cp "$busybox" "$ir/bin/busybox"
load_order=()
add_module() {
  local name=${1//-/_} path dep
  [ -n "${loaded[$name]:-}" ] && return 0
  path=$(awk -v name="$name" '$1 == name { print $2; exit }' "$kdir/modules.index")
  [ -n "$path" ] || fail "the kernel package has no module $name"
  path=$kdir/$path
  loaded[$name]=1
  case $path in
    *.ko.xz) xz -dc "$path" >"$ir/modules/$name.ko" ;;
    *.ko.zst) zstd -dcq "$path" >"$ir/modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$path" >"$ir/modules/$name.ko" ;;
    *) cp "$path" "$ir/modules/$name.ko" ;;
  esac
  for dep in $(tr '\0' '\n' <"$ir/modules/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do add_module "$dep"; done
  load_order+=("$name")
}
for m in "${modules_needed[@]}"; do add_module "$m"; done
printf '%s\n' "${load_order[@]}" >"$ir/modules/order"
# Quoted for the guest's shell, whatever the paths hold.
{
  printf 'ORBA_LAB_SOURCE=%q\n' "$root"
  printf 'ORBA_LAB_BUILD=%q\n' "$build"
  printf 'ORBA_LAB_OUT=%q\n' "$out"
  printf 'ORBA_LAB_GUEST_COMMAND=%q\n' "${ORBA_LAB_GUEST_COMMAND:-}"
} >"$ir/lab.env"
printf '%s\n' "${guest_args[@]}" >"$ir/guest-args"
printf '%s\n' "${trees[@]}" >"$ir/trees"
printf '%s\n' "${guest_needs[@]}" >"$ir/needs"
cp "$root/tests/lab/guest-init.sh" "$ir/init"
chmod +x "$ir/init"
(cd "$ir" && find . | "$busybox" cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio"

accel=${ORBA_LAB_ACCEL:-tcg}
[ "$accel" = kvm ] && [ ! -w /dev/kvm ] && fail "ORBA_LAB_ACCEL=kvm but /dev/kvm cannot be used"
qemu_args=(
  "$qemu" -machine pc,accel="$accel" -cpu max -smp 2 -m 2048 -nodefaults -no-user-config
  -display none -vga none -no-reboot
  -kernel "$kdir/vmlinux" -initrd "$work/initramfs.cpio"
  -append "console=ttyS0 panic=-1 ${ORBA_LAB_KERNEL_ARGS:-quiet loglevel=4} 8250.nr_uarts=2"
  # ttyS0: the guest's console, into a file; ttyS1: the board's UART.
  -chardev file,id=console,path="$out/console.log" -serial chardev:console
  -chardev socket,id=uart,path="$sockets/uart.sock" -serial chardev:uart
  # The tool's USB adapter, an FTDI FT232 to the guest.
  -device qemu-xhci,id=xhci
  -chardev socket,id=usb,path="$sockets/usb.sock" -device usb-serial,id=ftdi,chardev=usb
  # The guest's line to orba-lab-host for pulls and plugs.
  -device virtio-serial-pci
  -chardev socket,id=control,path="$sockets/control.sock" -device virtserialport,chardev=control,name=lab
  -chardev socket,id=qmp,path="$sockets/qmp.sock" -mon chardev=qmp,mode=control
  # This machine's root, read-only, and the lab's output folder, writable.
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot
  -fsdev local,id=labout,path="$out",security_model=none,multidevs=remap
  -device virtio-9p-pci,fsdev=labout,mount_tag=labout
)
echo "lab: booting $(basename "$kdir") under $accel"
t_boot=$(now)
status=0
# A guest that hangs is ended (the whole lab takes about a minute here).
"$build/tests/lab/orba-lab-host" --dir "$sockets" --time-limit "${ORBA_LAB_TIME_LIMIT:-600}" -- "${qemu_args[@]}" \
  2>"$out/host.log" || status=$?
t_end=$(now)
cat "$out/console.log"
echo "lab: --- host side ---"
cat "$out/host.log"
[ "$status" = 124 ] && fail "the guest ran out of time (ORBA_LAB_TIME_LIMIT, ${ORBA_LAB_TIME_LIMIT:-600} s)"
[ "$status" = 0 ] || fail "QEMU ended with status $status"
[ -f "$out/exit-status" ] || fail "the guest never reported its tests' outcome (see the console above)"
guest_status=$(cat "$out/exit-status")
if [ "$(head -n 1 "$out/guard.txt" 2>/dev/null)" = missing ]; then
  sed 1d "$out/guard.txt" | sed 's/^/lab: /' >&2
  # The guard's verdict is a test of its own; the cases then have none.
  [ "$results_only" = 1 ] && { echo "lab: the guest ran nothing: what it cannot see is above"; exit 0; }
  fail "the guest cannot see what it must run (above)"
fi
if [ -f "$out/figures.txt" ]; then
  echo "lab: figures measured in the guest:"
  sed 's/^/  /' "$out/figures.txt"
fi
echo "lab: preparation $(elapsed "$t_start" "$t_boot") s, QEMU $(elapsed "$t_boot" "$t_end") s" \
  "(boot to the tests $(cat "$out/boot-seconds" 2>/dev/null || echo '?') s), total $(elapsed "$t_start" "$t_end") s"
if [ "$results_only" = 1 ]; then
  [ -f "$out/results.xml" ] || fail "the guest's tests left no report (status $guest_status)"
  echo "lab: the guest's tests ended with status $guest_status; each case's verdict is its own test"
  exit 0
fi
[ "$guest_status" = 0 ] || fail "the guest's tests failed (status $guest_status)"
echo "lab: all passed"
