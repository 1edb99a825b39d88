#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Flash an image the way a short pyusb script would: the peer in the benchmark."""
import sys

import usb.core
import usb.util

BLOCK = 2048

dev = usb.core.find(idVendor=0x6666, idProduct=0x9843)
if dev is None:
    sys.exit("no bootloader")
usb.util.claim_interface(dev, 0)
dev.write(0x04, b"\xe1", 5000)
dev.write(0x04, b"\x00", 10000)
with open(sys.argv[1], "rb") as f:
    for n in range(1, 120):
        block = f.read(BLOCK)
        if not block:
            break
        if dev.write(0x04, bytes([0xE4, n]), 1000) != 2:
            sys.exit("error during flashing")
        if dev.write(0x04, block.ljust(BLOCK, b"\0"), 1000) != BLOCK:
            sys.exit("error during flashing")
dev.write(0x04, b"\xe0", 10000)
