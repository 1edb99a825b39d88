#!/usr/bin/env bash
# The vm stage's checks, run inside the guest (vm/run-tests.sh boots it):
# the real fwload-libusb, through libusb, usbfs, usbcore and vhci-hcd, to
# the bootloaders of fwload-vbus.
# Usage (in the guest): vm/guest-tests.sh BUILD_DIR [PART...]
#   PART: faults udev hotplug boards (default: all)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(faults udev hotplug boards)
vbus=$build/emu/usbip/fwload-vbus
fwload=$build/libusb/fwload-libusb
work=$(mktemp -d)
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# udevd from the distribution: libusb learns of arrivals and departures
# only through its events. The project's rules come in from /run.
start_udevd() {
  mkdir -p /run/udev/rules.d
  cp "$here/../udev/60-fwload.rules" /run/udev/rules.d/
  /lib/systemd/systemd-udevd --daemon || return 1
  udevadm trigger --action=add >/dev/null 2>&1
  udevadm settle --timeout=30
}

# Runs each case of a gtest binary in a process of its own, one after the
# other: all devices share the guest's one USB stack, and a run without a
# serial takes whichever bootloader it finds first. FWLOAD_VM_SHARD=I/N
# picks this guest's share of the cases (the I-th of N, from 0).
run_cases() {  # name, binary, filter
  local name=$1 binary=$2 filter=$3
  local list=$work/$name.list logs=$work/$name
  mkdir -p "$logs"
  "$binary" --gtest_list_tests --gtest_filter="$filter" |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }' |
    awk -v shard="${FWLOAD_VM_SHARD:-0/1}" \
      'BEGIN { split(shard, s, "/") } (NR - 1) % s[2] == s[1]' >"$list"
  local count
  count=$(wc -l <"$list")
  [ "$count" -gt 0 ] || { fail "$name: no cases match $filter"; return; }
  local start=$SECONDS
  # shellcheck disable=SC2016
  xargs -I{} bash -c \
    'log=$2/$(echo "$1" | tr / _).log
     "$0" --gtest_filter="$1" >"$log" 2>&1 || echo "$1" >>"$2/failed"' \
    "$binary" {} "$logs" <"$list"
  local bad=0
  [ -f "$logs/failed" ] && bad=$(wc -l <"$logs/failed")
  echo "$name: $((count - bad)) of $count cases passed in $((SECONDS - start)) s"
  if [ "$bad" -gt 0 ]; then
    while read -r case_name; do
      echo "--- $case_name"
      grep -v -E '^(Running main|Note: Google Test filter|\[==========\]|\[----------\])' \
        "$logs/$(echo "$case_name" | tr / _).log"
    done <"$logs/failed"
    fail "$name"
  fi
}

part_faults() {
  FWLOAD_E2E_EMU=$vbus run_cases faults "$build/tests/e2e_tests" '*Faults*'
}

start_udevd || fail "systemd-udevd did not start"
for part in "${parts[@]}"; do
  echo "=== vm: $part"
  "part_$part"
done
rm -rf "$work"
exit $failed
