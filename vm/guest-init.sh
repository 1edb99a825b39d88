#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# shellcheck shell=dash
# The guest's first process (busybox): loads the modules the USB stack and
# the shares need, mounts the host's root read-only over 9p, runs the job
# the host left in the writable share inside it, and powers off. The job's
# exit status goes back in that share.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

while read -r module; do
  insmod "/modules/$module" || echo "fwload-vm: cannot load $module"
done </modules/load-order

new=/newroot
mkdir -p $new
# With systemd as the first process (fwload.init=systemd) the root is an
# overlay on the host's: systemd and the tests install and enable units, and
# the writes stay in the guest's memory.
lower=$new
grep -q 'fwload\.init=systemd' /proc/cmdline && lower=/lower
mkdir -p $lower
# Each share shows up once its virtio device has been probed: a slow one
# under TCG on a busy host too (the bound only ends a hang).
for _ in $(seq 600); do
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 \
    hostroot $lower 2>/dev/null && break
  sleep 0.05
done
[ -e $lower/usr ] || { echo "fwload-vm: cannot mount the host root"; poweroff -f; }
if [ $lower != $new ]; then
  mkdir -p /upper
  mount -t tmpfs -o mode=755 upper /upper
  mkdir -p /upper/data /upper/work
  mount -t overlay -o lowerdir=$lower,upperdir=/upper/data,workdir=/upper/work root $new ||
    { echo "fwload-vm: cannot make the root's overlay"; poweroff -f; }
fi
# The guest's /tmp is its own, but a checkout or build under the host's /tmp
# must stay visible there: its directories are bound back in, read-only.
# (The overlay has both already.)
if [ $lower = $new ]; then
  mkdir -p /hosttmp
  mount -o bind $new/tmp /hosttmp
  mount -t tmpfs -o mode=1777 tmp $new/tmp
  for d in /hosttmp/*/; do
    [ -d "$d" ] || continue
    name=$(basename "$d")
    mkdir -p "$new/tmp/$name" && mount -o bind "$d" "$new/tmp/$name"
  done
fi
mount -t tmpfs -o mode=755 run $new/run
mount -o bind /dev $new/dev
mkdir -p $new/dev/pts $new/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts $new/dev/pts
mount -t tmpfs -o mode=1777 shm $new/dev/shm
mount -o bind /proc $new/proc
mount -o bind /sys $new/sys
mkdir -p $new/tmp/fwload-vm
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=524288 out $new/tmp/fwload-vm

echo "fwload-vm: guest up after $(cut -d' ' -f1 /proc/uptime) s"
# The host root becomes the real root, not a chroot: systemd's tools refuse
# to work in a chroot. The shell that runs the job is then the first
# process; it powers the machine off when the job is done.
share=/tmp/fwload-vm
if [ $lower != $new ]; then
  sh $new$share/systemd-boot.sh $new $share || { echo "fwload-vm: cannot prepare systemd"; poweroff -f; }
  exec switch_root $new /lib/systemd/systemd
fi
exec switch_root $new /bin/sh -c "
  /bin/sh $share/job.sh >$share/job.log 2>&1 </dev/null
  echo \$? >$share/status
  echo \"fwload-vm: job ended with status \$(cat $share/status)\" >/dev/console
  sync
  umount $share
  echo o >/proc/sysrq-trigger
  sleep 10"
