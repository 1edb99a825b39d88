#!/bin/sh
# SPDX-License-Identifier: MIT
# Flashes a generated image into an emulated bootloader with fwload-libusb
# and shows what the device received.
#   emu/demo.sh BUILD_DIR [EXTRA DEVICE OPTIONS, e.g. fault=stall@data4]
set -eu

build=${1:?usage: emu/demo.sh BUILD_DIR [DEVICE OPTIONS]}
options=${2:-}
emu="$build/emu/fwload-emu"
fwload="$build/libusb/fwload-libusb"
for program in "$emu" "$fwload"; do
  [ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fwload-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Ten full blocks and a short eleventh.
head -c $((10 * 2048 + 777)) /dev/urandom > "$work/firmware.bin"
device="2dff:1440,serial=DEMO-0001${options:+,$options}"

echo "\$ fwload-emu --device $device -- fwload-libusb firmware.bin"
set +e
TMPDIR="$work" "$emu" --device "$device,image=$work/received.bin" \
  --report "$work/report" -- "$fwload" "$work/firmware.bin" \
  > "$work/output" 2>&1
status=$?
set -e
sed 's/^/  | /' "$work/output"
echo "  exit status $status"
echo

awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) {
      split($i, kv, "=")
      if (kv[1] == name) return substr($i, length(name) + 2)
    }
    return ""
  }
  $1 == "device" {
    printf "Device %s  %s  serial %s  %s speed\n", field("n"), field("id"),
      field("serial"), field("speed")
    printf "  opened %s time(s), interface claimed %s time(s)\n",
      field("opens"), field("claims")
    print "  received:"
  }
  $1 == "message" {
    what = field("kind")
    if (what == "header" || what == "data") what = what " " field("block")
    note = field("result") == "ok" ? "" : "   <-- " field("result")
    shown = field("bytes") != "" ? field("bytes") : "sha256 " substr(field("sha256"), 1, 16) "..."
    printf "    %10.6f s  %-12s %5d bytes, took %5d  %s%s\n", field("t"), what,
      field("len"), field("taken"), shown, note
  }
  $1 == "image" {
    printf "  image as received: %s bytes, sha256 %s\n", field("len"), field("sha256")
  }
  $1 == "verdict" {
    if (field("well-formed") == "yes")
      printf "  dialogue well formed: erase %s, %s block(s), end %s\n",
        field("erase"), field("blocks"), field("end")
    else
      printf "  dialogue NOT well formed: %s\n", field("reason")
  }
' "$work/report"

# The device got the file block by block; the last block is topped up with
# the bytes of the one before it, so compare what the file supplied.
if [ "$status" -eq 0 ]; then
  size=$(wc -c < "$work/firmware.bin")
  if cmp -s -n "$size" "$work/firmware.bin" "$work/received.bin"; then
    echo "  the received image starts with the whole firmware file: OK"
  else
    echo "  the received image does NOT match the firmware file"
  fi
fi
