#!/bin/busybox sh
# The lab guest's init (in the initramfs scripts/lab.sh builds): loads the
# modules, puts the host's root (9p, read-only) under a tmpfs overlay, shows
# the source and build trees in it wherever they lie, checks that what it
# runs is there, runs the lab's tests from the build tree in it, and powers
# the machine off.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /lower /rw /newroot
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
set -a; . /lab.env; set +a

stop() {
    echo "orba-lab: $*"
    poweroff -f
}

for module in $(cat /modules/order); do
    insmod "/modules/$module.ko" || stop "cannot load $module"
done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /lower || stop "no host root"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot || stop "no overlay"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
# Folders the guest has fresh: what the host keeps there is not the guest's.
hidden="/tmp /run /dev/shm /root"
for dir in $hidden; do mount -t tmpfs -o mode=1777 tmpfs "/newroot$dir"; done

# Whether the guest sees a path, as its programs will (through its links).
sees() { chroot /newroot /bin/sh -c 'test -e "$1"' sh "$1"; }

# The source and build trees wherever they lie: one that the folders above
# hide is shown again at its own path, as an overlay of where it really lies
# in the host's root (writable here as the rest is, nothing goes back).
views=0
view_errors=
show() { # path real
    sees "$1" && return 0
    views=$((views + 1))
    rw=/rw/view$views
    # The lower folder by a relative name: commas or colons in the path would
    # end the mount's option.
    error=$(mkdir -p "$rw/upper" "$rw/work" "/newroot$1" 2>&1 && cd "/lower$2" 2>&1 &&
            mount -t overlay -o "lowerdir=.,upperdir=$rw/upper,workdir=$rw/work" overlay "/newroot$1" 2>&1) ||
        view_errors="$view_errors
$1 (from $2 in the host's root): $error"
}
while IFS= read -r path && IFS= read -r real; do
    show "$real" "$real"  # first, so that a path through a link finds it
    show "$path" "$real"
done </trees

mkdir -p /newroot/run/lock "/newroot$ORBA_LAB_OUT"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 labout "/newroot$ORBA_LAB_OUT" || stop "no output folder"
cp /guest-args "/newroot$ORBA_LAB_OUT/guest-args"

# The guard: everything the guest runs must be there, or it says what it
# cannot see and why, and runs nothing.
guard="/newroot$ORBA_LAB_OUT/guard.txt"
unseen=
while IFS= read -r file; do
    sees "$file" && continue
    why="the host's root, as the guest sees it over 9p, has no such file"
    for dir in $hidden; do
        case $file in "$dir"/*) why="it lies under $dir, which the guest mounts afresh, and its tree could not be shown there again" ;; esac
    done
    unseen="$unseen
cannot see $file: $why"
done </needs
if [ -n "$unseen" ]; then
    {
        echo "missing"
        echo "the guest cannot see what it must run:$unseen"
        [ -z "$view_errors" ] || echo "mounting the trees failed:$view_errors"
    } >"$guard"
    cat "$guard"
    echo 91 >"/newroot$ORBA_LAB_OUT/exit-status"
    stop "nothing run"
fi
echo "ok" >"$guard"
echo "the guest sees the $(wc -l </needs) files it runs ($views tree(s) shown again at their own paths)" >>"$guard"

chroot /newroot /bin/sh "$ORBA_LAB_SOURCE/tests/lab/guest-run.sh"
stop "tests ended with status $?"
