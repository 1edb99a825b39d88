#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the guest's initramfs: busybox-static, vm/guest-init.sh as /init,
# and the kernel modules of the USB/IP host controller, the 9p shares and
# the overlay (the systemd guest's root) with everything they depend on, in
# an order that loads.
# Usage: vm/make-initramfs.sh KERNEL_DIR OUTPUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kdir=$1
output=$2
version=$(ls "$kdir/lib/modules" | head -n 1)
mods=$kdir/lib/modules/$version
wanted=(vhci-hcd virtio_pci 9pnet_virtio 9p overlay)

[ -f "$mods/modules.dep" ] || busybox depmod -b "$kdir" "$version"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{bin,proc,sys,dev,modules,newroot}
cp /bin/busybox "$work/bin/busybox"
cp "$here/guest-init.sh" "$work/init"
chmod 755 "$work/init"

declare -A loaded=()
order=()
# Depth first: a module comes after everything it needs.
add_module() {
  local path=$1
  [ -z "${loaded[$path]:-}" ] || return 0
  loaded[$path]=1
  local dep
  for dep in $(sed -n "s|^$path: *||p" "$mods/modules.dep"); do
    add_module "$dep"
  done
  order+=("$path")
}
for name in "${wanted[@]}"; do
  path=$(grep -E "/$name\.ko(\.[a-z]+)?:" "$mods/modules.dep" | cut -d: -f1 | head -n 1)
  [ -n "$path" ] || { echo "make-initramfs: no module $name in $mods" >&2; exit 1; }
  add_module "$path"
done
for path in "${order[@]}"; do
  cp "$mods/$path" "$work/modules/"
  basename "$path" >>"$work/modules/load-order"
done

# A file of its own, renamed into place whole: guests that start together
# may build it at the same moment.
partial=$(mktemp "$output.XXXXXX")
(cd "$work" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$partial"
mv "$partial" "$output"
