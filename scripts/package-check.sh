#!/usr/bin/env bash
# Builds the Debian package from a configured build, shows what it holds,
# installs it, runs the installed program, and removes it again. Needs root.
# Usage: scripts/package-check.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/fwload_*.deb | head -n 1)
echo "package: $deb"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Depends):'
dpkg-deb --contents "$deb"

dpkg -i "$deb" >/dev/null
trap 'dpkg -r fwload >/dev/null' EXIT
version=$(/usr/bin/fwload-libusb --version)
echo "installed: $version"
[ -f /usr/lib/udev/rules.d/60-fwload.rules ] || [ -f /lib/udev/rules.d/60-fwload.rules ]
man -w fwload-libusb >/dev/null
case "$version" in
  "fwload-libusb "[0-9]*) echo "package: 1 passed, 0 failed" ;;
  *) echo "package: 0 passed, 1 failed"; exit 1 ;;
esac
