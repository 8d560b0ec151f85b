#!/bin/busybox sh
# The lab guest's init (in the initramfs scripts/lab.sh builds): loads the
# modules, puts the host's root (9p, read-only) under a tmpfs overlay, runs
# the lab's tests from the build tree in it, and powers the machine off.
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
for dir in /tmp /run /dev/shm /root; do mount -t tmpfs -o mode=1777 tmpfs "/newroot$dir"; done
mkdir -p /newroot/run/lock "/newroot$ORBA_LAB_OUT"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 labout "/newroot$ORBA_LAB_OUT" || stop "no output folder"
cp /guest-args "/newroot$ORBA_LAB_OUT/guest-args"
chroot /newroot /bin/sh "$ORBA_LAB_SOURCE/tests/lab/guest-run.sh"
stop "tests ended with status $?"
