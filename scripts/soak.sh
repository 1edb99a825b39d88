#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Flashes N random images (default 1000) one after another into an emulated
# bootloader with the built fwload-libusb and compares every received byte.
# Usage: scripts/soak.sh [N] [build-dir]     SOAK_SEED=S repeats a run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flashes=${1:-1000}
build=${2:-$root/build}
driver="$build/tests/e2e_soak"
if [ ! -x "$driver" ]; then
  echo "soak: $driver is not built (cmake --build $build)" >&2
  exit 2
fi
exec "$driver" "$flashes" ${SOAK_SEED:+"$SOAK_SEED"}
