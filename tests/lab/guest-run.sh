#!/bin/sh
# Inside the lab guest, in the overlay over the host's root: finds the
# devices, runs the lab's tests from the build tree, and leaves their exit
# status in the lab's output folder for scripts/lab.sh.
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime GTEST_COLOR=no
export ORBA_TOOLS_DIR="$ORBA_LAB_BUILD/tools"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-"suppressions='$ORBA_LAB_SOURCE/scripts/lsan.supp':print_suppressions=0"}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
out=$ORBA_LAB_OUT
export ORBA_LAB_FIGURES="$out/figures.txt"

# No udev here: the control port is found by its name in sysfs.
for port in /sys/class/virtio-ports/*; do
    [ "$(cat "$port/name" 2>/dev/null)" = lab ] && export ORBA_LAB_CONTROL="/dev/${port##*/}"
done
[ -n "${ORBA_LAB_CONTROL:-}" ] || { echo "orba-lab: no control port"; echo 90 >"$out/exit-status"; exit 90; }
awk '{ print $1 }' /proc/uptime >"$out/boot-seconds"
echo "orba-lab: up after $(cat "$out/boot-seconds") s; $(uname -r); control on $ORBA_LAB_CONTROL"

cd /tmp
# A developer's look around the guest: a command of their own instead of
# the tests (its output on the console).
if [ -n "${ORBA_LAB_GUEST_COMMAND:-}" ]; then
    sh -c "$ORBA_LAB_GUEST_COMMAND"
    status=$?
    echo "$status" >"$out/exit-status"
    exit "$status"
fi
set --
while IFS= read -r arg; do [ -n "$arg" ] && set -- "$@" "$arg"; done <"$out/guest-args"
"$ORBA_LAB_BUILD/tests/lab/lab_guest_test" --gtest_output="xml:$out/results.xml" "$@"
status=$?
echo "$status" >"$out/exit-status"
exit "$status"
