#!/bin/busybox sh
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
# Each share shows up once its virtio device has been probed.
for _ in $(seq 100); do
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 \
    hostroot $new 2>/dev/null && break
  sleep 0.05
done
[ -e $new/usr ] || { echo "fwload-vm: cannot mount the host root"; poweroff -f; }
mount -t tmpfs -o mode=1777 tmp $new/tmp
mount -t tmpfs -o mode=755 run $new/run
mount -o bind /dev $new/dev
mkdir -p $new/dev/pts $new/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts $new/dev/pts
mount -t tmpfs -o mode=1777 shm $new/dev/shm
mount -o bind /proc $new/proc
mount -o bind /sys $new/sys
share=$new/tmp/fwload-vm
mkdir -p $share
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=524288 out $share

echo "fwload-vm: guest up after $(cut -d' ' -f1 /proc/uptime) s"
chroot $new /bin/sh /tmp/fwload-vm/job.sh >$share/job.log 2>&1 </dev/null
echo $? >$share/status
echo "fwload-vm: job ended with status $(cat $share/status)"
sync
umount $share
poweroff -f
