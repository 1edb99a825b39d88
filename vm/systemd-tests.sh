#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The station as a service under the guest's real systemd (vm/run.sh
# --systemd boots it): the shipped template unit installed and enabled for
# one fixture, its boards attached over USB/IP by fwload-vbus after boot.
# Checks the records, the metrics, the STATUS= text in systemctl status,
# failures in the journal at priority err, a stop that lets the board in
# flight finish, and systemd's restarts after a kill and after a hang.
# Usage (in the guest): vm/systemd-tests.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
vbus=$build/emu/usbip/fwload-vbus
work=$(mktemp -d)
failures=0
fixture=line1
unit=fwload-station@$fixture.service
log=/var/log/fwload/$fixture.jsonl
metrics=/run/fwload/$fixture.prom

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect() {  # what, got, want
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}

# A bound that only ends a hang: seconds grown by FWLOAD_TEST_TIME_FACTOR.
guard() {  # seconds
  awk -v s="$1" -v f="${FWLOAD_TEST_TIME_FACTOR:-1}" 'BEGIN { if (f < 1) f = 1; printf "%d\n", s * f + 0.5 }'
}

# Runs COMMAND until it succeeds; false when the guard ran out first.
wait_until() {  # seconds of the guard, command...
  local limit
  limit=$(($(guard "$1") * 10))
  shift
  until "$@"; do
    limit=$((limit - 1))
    [ "$limit" -gt 0 ] || return 1
    sleep 0.1
  done
}

prop() {  # property
  systemctl show -P "$1" "$unit"
}

has_prop() {  # property, value
  [ "$(prop "$1")" = "$2" ]
}

running() {
  has_prop ActiveState active
}

# The station says TEXT in STATUS=, or it is not running (what it did is
# judged afterwards).
status_is() {  # text
  has_prop StatusText "$1" || ! running
}

# The unit has ended, well or not, and no restart is coming.
ended() {
  case $(prop ActiveState) in inactive | failed) true ;; *) false ;; esac
}

# The station's own lines in the journal since its unit was installed.
station_lines() {
  journalctl -q -o cat _SYSTEMD_UNIT="$unit" 2>/dev/null
}

# How many of the station's lines hold TEXT.
journal_count() {  # text
  station_lines | grep -c -F -- "$1"
}

# At least COUNT lines of the station hold TEXT, or the station is not
# running (what it did is judged afterwards).
journal_has() {  # text, count
  [ "$(journal_count "$1")" -ge "$2" ] || ! running
}

# The records as the published schema validates them, one line each:
# serial, port, result.
records() {
  /usr/bin/python3 "$src/tests/jsonl_fields.py" "$log" |
    awk -F'\t' '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) }
                  print f["serial"], f["port"], f["result"] }'
}

metric() {  # name with its labels
  awk -v m="$1" '$1 == m { print $2 }' "$metrics"
}

# What a package installs, put where it puts it; the fixture's
# configuration, and a drop-in of the test's: a watchdog short enough to
# wait for.
install_station() {
  install -m 755 "$build/libusb/fwload-libusb" /usr/bin/fwload-libusb
  install -m 644 "$src/packaging/systemd/fwload-station.service" \
    "$src/packaging/systemd/fwload-station@.service" /lib/systemd/system/
  install -m 644 "$src/udev/60-fwload.rules" /lib/udev/rules.d/60-fwload.rules
  udevadm control --reload
  mkdir -p /srv/fwload /etc/fwload "/etc/systemd/system/$unit.d"
  head -c 30000 /dev/urandom >/srv/fwload/firmware.bin
  chmod 644 /srv/fwload/firmware.bin
  # The fixture's sockets are the first two ports of the first virtual
  # host controller; a board at the third is none of its business.
  cat >/etc/fwload/$fixture.conf <<EOF
FWLOAD_IMAGE=/srv/fwload/firmware.bin
FWLOAD_OPTIONS=--port 1-1 --port 1-2
EOF
  cat >"/etc/systemd/system/$unit.d/test.conf" <<EOF
[Service]
WatchdogSec=$(guard 2)
EOF
  systemctl daemon-reload
}

# The functions the commands under fwload-vbus call.
export -f wait_until guard prop has_prop running status_is ended station_lines journal_count \
  journal_has
export unit FWLOAD_TEST_TIME_FACTOR

# Boards at the fixture's two ports and one beside them, attached once the
# station runs: one loads, one fails, the third is never opened.
check_boards() {
  local dir=$work/boards before=$failures
  mkdir -p "$dir"
  # shellcheck disable=SC2016
  "$vbus" --report "$dir/report" \
    --device "2dff:1440,serial=A1,image=$dir/a1" \
    --device "2dff:1441,serial=A2,fault=stall@data2" \
    --device "2dff:1440,serial=OUT" -- \
    bash -c 'wait_until 60 journal_has "] result: " 2 &&
      wait_until 60 status_is "1 loaded, 1 failed, 0 in flight"' ||
    fail "boards: the station did not end two boards ($(prop StatusText))"
  expect "boards: the third board's port" \
    "$(sed -n 's/^device n=3 .* port=\([^ ]*\) .*/\1/p' "$dir/report")" 1-3
  grep -q '^verdict n=3 .* reason=nothing-received' "$dir/report" ||
    fail "boards: the board outside the fixture was written to"
  cmp -s -n 30000 /srv/fwload/firmware.bin "$dir/a1" || fail "boards: A1 did not receive the image"
  expect "boards: records" "$(records | sort)" "A1 1-1 loaded
A2 1-2 failed"
  systemctl status --no-pager "$unit" >"$dir/status" 2>&1
  grep -q -F 'Status: "1 loaded, 1 failed, 0 in flight"' "$dir/status" ||
    fail "boards: systemctl status does not show the counts: $(cat "$dir/status")"
  expect "boards: the journal's errors" \
    "$(journalctl -q -o cat -p err _SYSTEMD_UNIT="$unit" | grep -F '[')" \
    "[1-2 A2] error during flashing
[1-2 A2] result: failed"
  expect "boards: loaded" "$(metric 'fwload_boards_total{result="loaded"}')" 1
  expect "boards: failed" "$(metric 'fwload_boards_total{result="failed"}')" 1
  expect "boards: failed at 1-2" \
    "$(metric 'fwload_port_boards_total{port="1-2",result="failed"}')" 1
  expect "boards: loaded at 1-1" \
    "$(metric 'fwload_port_boards_total{port="1-1",result="loaded"}')" 1
  expect "boards: in flight" "$(metric fwload_boards_in_flight)" 0
  promtool check metrics <"$metrics" >"$dir/promtool" 2>&1 ||
    fail "boards: promtool: $(cat "$dir/promtool")"
  [ "$failures" -gt "$before" ] ||
    echo "boards: records, metrics, status and the journal's errors as counted"
}

# systemd has started the station again since MainPID PID ended, and the
# new one is ready; or the unit has ended for good.
restarted() {  # restarts before, PID
  { [ "$(prop NRestarts)" -gt "$1" ] && running && ! has_prop MainPID "$2"; } || ended
}

# The manager's own lines about the unit.
manager_lines() {
  journalctl -q -o cat _PID=1 UNIT="$unit" 2>/dev/null
}

# Sends SIGNAL to the station and waits until the manager has started it
# again; the manager's journal says why.
expect_restart() {  # what, signal, guard, the manager's line
  local restarts pid before=$failures
  restarts=$(prop NRestarts)
  pid=$(prop MainPID)
  kill -"$2" "$pid"
  if ! wait_until "$3" restarted "$restarts" "$pid" || ended; then
    fail "$1: not restarted ($(prop ActiveState), $(prop NRestarts) restarts)"
    return 1
  fi
  manager_lines | grep -q -F -- "$4" || fail "$1: the manager's journal has no '$4'"
  [ "$failures" -gt "$before" ] || echo "$1: restarted ($(prop NRestarts) restarts)"
}

# A killed station is started again (Restart=on-failure), and flashes the
# next board.
check_kill() {
  local dir=$work/kill
  mkdir -p "$dir"
  expect_restart kill KILL 60 'Main process exited, code=killed, status=9/KILL' || return
  expect "kill: status after the restart" "$(prop StatusText)" "0 loaded, 0 failed, 0 in flight"
  "$vbus" --report "$dir/report" --device "2dff:1440,serial=K1,image=$dir/k1" -- \
    bash -c "wait_until 60 journal_has '[1-1 K1] result: ' 1"
  cmp -s -n 30000 /srv/fwload/firmware.bin "$dir/k1" ||
    fail "kill: the restarted station did not load K1"
}

# A station stopped with SIGSTOP sends no more WATCHDOG=1: the manager
# ends it and starts it again.
check_watchdog() {
  expect_restart watchdog STOP 120 'Watchdog timeout'
}

# systemctl stop while a board is in flight: the board finishes and is
# recorded loaded, then the station ends well. D1's post-erase byte stays in
# flight until KEY's serial is read, which this does once the station has
# taken the stop (a device timeout of 10 s lets the board go on meanwhile).
check_stop() {
  local dir=$work/stop before=$failures
  mkdir -p "$dir"
  export dir
  # shellcheck disable=SC2016
  "$vbus" --report "$dir/report" \
    --device "2dff:1440,serial=D1,hold=post-erase:serial@2,image=$dir/d1" \
    --device 1234:0001,serial=KEY -- bash -c '
      wait_until 60 status_is "0 loaded, 0 failed, 1 in flight" && running || exit 1
      systemctl status --no-pager "$unit" >"$dir/status" 2>&1
      systemctl stop --no-block "$unit"
      wait_until 60 journal_has "stopping: waiting for the boards in flight" 1 || exit 1
      /usr/bin/python3 -c "import usb.core, usb.util
d = usb.core.find(idVendor=0x1234, idProduct=0x0001)
usb.util.get_string(d, d.iSerialNumber)"
      wait_until 60 ended' ||
    fail "stop: the station did not stop ($(prop ActiveState), $(prop StatusText))"
  grep -q -F 'Status: "0 loaded, 0 failed, 1 in flight"' "$dir/status" ||
    fail "stop: systemctl status did not show the board in flight: $(cat "$dir/status")"
  expect "stop: the last record" "$(records | tail -n 1)" "D1 1-1 loaded"
  cmp -s -n 30000 /srv/fwload/firmware.bin "$dir/d1" || fail "stop: D1 did not receive the image"
  expect "stop: the station's last lines" "$(station_lines | tail -n 3)" \
    "stopping: waiting for the boards in flight
[1-1 D1] result: loaded
summary: 1 loaded, 0 failed"
  expect "stop: state" "$(prop ActiveState)" inactive
  expect "stop: result" "$(prop Result)" success
  expect "stop: metrics in flight" "$(metric fwload_boards_in_flight)" 0
  [ "$failures" -gt "$before" ] || echo "stop: the board in flight loaded, then the station ended"
}

main() {
  local start=$SECONDS
  install_station
  systemctl enable --now "$unit" 2>"$work/enable" || fail "enable: $(cat "$work/enable")"
  expect "enable: state" "$(prop ActiveState)" active
  expect "enable: status" "$(prop StatusText)" "0 loaded, 0 failed, 0 in flight"
  echo "started in $((SECONDS - start)) s"
  check_boards
  check_kill
  check_watchdog
  check_stop
  if [ "$failures" -ne 0 ]; then
    echo "--- the journal of $unit"
    journalctl -q -u "$unit" --no-pager
  fi
  echo "systemd: done in $((SECONDS - start)) s"
}

[ "${2:-}" = --source-only ] && return 0
main
rm -rf "$work"
[ "$failures" -eq 0 ]
