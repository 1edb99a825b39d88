#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds fwload and flashes a generated image into an emulated bootloader,
# then shows what the device received. Needs no USB device.
# Usage: scripts/demo.sh [device options, e.g. fault=stall@data4]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fwload-libusb fwload-emu >/dev/null
exec "$root/emu/demo.sh" "$build" "$@"
