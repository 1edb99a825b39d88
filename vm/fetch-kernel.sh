#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fetches the distribution's kernel (the unsigned build of the version that
# linux-image-amd64 depends on) into the cache and unpacks it there, never
# installing it. Prints the unpacked directory. A second run reuses it.
# Usage: vm/fetch-kernel.sh
set -euo pipefail
cache=${FWLOAD_VM_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/fwload-vm}
mkdir -p "$cache"

signed=$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
if [ -z "$signed" ]; then
  # No package lists (offline): whatever an earlier run left.
  found=$(ls -d "$cache"/linux-image-*-unsigned 2>/dev/null | sort -V | tail -n 1)
  [ -n "$found" ] || { echo "fetch-kernel: linux-image-amd64 is unknown to apt" >&2; exit 1; }
  echo "$found"
  exit 0
fi
package=$signed-unsigned
dir=$cache/$package
if [ ! -f "$dir/.unpacked" ]; then
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download "$package" >&2)
  rm -rf "$dir"
  mkdir -p "$dir"
  dpkg-deb -x "$work"/"$package"_*.deb "$dir"
  touch "$dir/.unpacked"
fi
echo "$dir"
