#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads a JSON Lines log strictly and prints each record's fields.

Usage: jsonl_fields.py LOG

The file must be UTF-8 and every line one JSON object (Python's own parser,
strict) that the published schema (docs/record.schema.json) validates.
Each record is printed on one line as key=value pairs separated by tabs,
in the order of the keys below; strings are printed with non-printable and
non-ASCII characters as \\uXXXX, null as -. Exits 1 with a message on the
first line that is not a valid record.
"""
import json
import os
import sys

import jsonschema

KEYS = ["time", "program", "version", "id", "port", "serial", "erase", "image",
        "image_sha256", "bytes", "blocks", "sha256", "result", "message", "duration_ms"]
# A run with --expect-app adds these, all three, after the others.
BOOT_KEYS = ["boot", "boot_ms", "app_id"]
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                      "record.schema.json")


def record_validator():
    """The schema's own validator, the schema itself checked first."""
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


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
    validator = record_validator()
    for number, line in enumerate(text.split("\n")[:-1], 1):
        record = json.loads(line)
        keys = KEYS + BOOT_KEYS if isinstance(record, dict) and "boot" in record else KEYS
        if not isinstance(record, dict) or list(record) != keys:
            sys.exit("line %d: not a record with the expected keys" % number)
        error = jsonschema.exceptions.best_match(validator.iter_errors(record))
        if error is not None:
            sys.exit("line %d: %s" % (number, error.message))
        print("\t".join("%s=%s" % (key, show(record[key])) for key in keys))


if __name__ == "__main__":
    main()
