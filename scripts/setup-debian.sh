#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing fwload needs on Debian or Ubuntu.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libusb-1.0-0-dev libmd-dev libgtest-dev
  # the emulated bootloader
  umockdev libumockdev-dev libglib2.0-dev
  # the Windows program: cross compiler and a loader to run it
  g++-mingw-w64-x86-64 wine wine64
  # checks: static analysis, fuzzing, memory errors, the man page, the package
  clang clang-tidy cppcheck libclang-rt-dev valgrind groff-base man-db dpkg-dev
  # the packages' check
  lintian unzip
  # the benchmark
  python3 python3-usb strace
  # the vm stage: the guest, its initramfs, and udevd inside it
  qemu-system-x86 busybox-static udev
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
# Another apt run (a fresh machine's own updates) may hold the lock a while.
wait_lock=(-o DPkg::Lock::Timeout=600)
"${as_root[@]}" apt-get "${wait_lock[@]}" update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get "${wait_lock[@]}" install -y "${packages[@]}"
