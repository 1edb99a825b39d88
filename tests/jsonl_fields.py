#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads a JSON Lines log strictly and prints each record's fields.

Usage: jsonl_fields.py LOG

The file must be UTF-8 and every line one JSON object (Python's own parser,
strict). Each record is printed on one line as key=value pairs separated
by tabs, in the order of the keys below; strings are printed with
non-printable and non-ASCII characters as \\uXXXX, null as -. Exits 1 with
a message on the first line that is not a valid record.
"""
import json
import sys

KEYS = ["time", "program", "version", "id", "port", "serial", "erase", "image",
        "bytes", "blocks", "sha256", "result", "message", "duration_ms"]


def show(value):
    if value is None:
        return "-"
    if isinstance(value, str):
        return "".join(c if 0x20 <= ord(c) < 0x7F and c != "\\" else "\\u%04x" % ord(c)
                       for c in value)
    return str(value)


def main():
    with open(sys.argv[1], "rb") as log:
        raw = log.read()
    text = raw.decode("utf-8")  # strict: invalid UTF-8 fails here
    if text and not text.endswith("\n"):
        sys.exit("last record not ended by a newline")
    for number, line in enumerate(text.split("\n")[:-1], 1):
        record = json.loads(line)
        if not isinstance(record, dict) or sorted(record) != sorted(KEYS):
            sys.exit("line %d: not a record with the expected keys" % number)
        print("\t".join("%s=%s" % (key, show(record[key])) for key in KEYS))


if __name__ == "__main__":
    main()
