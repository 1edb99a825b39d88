// SPDX-License-Identifier: MIT
// Reading what fwload-libusb's runs of many boards leave behind: their
// lines by board, and the JSON Lines log through a real JSON parser.
#ifndef FWLOAD_TESTS_E2E_LOG_H
#define FWLOAD_TESTS_E2E_LOG_H

#include <map>
#include <string>
#include <vector>

#include "board_lines.h"
#include "e2e_support.h"

// The records of a JSON Lines log as a strict JSON parser reads them
// (tests/jsonl_fields.py): one map per record, strings with anything
// unprintable as \uXXXX, null as "-". A log that is not valid fails the
// test.
std::vector<record> read_log(const std::string &dir, const std::string &log);

// sha256sum's digest of a file.
std::string sha256_of(const std::string &dir, const std::string &path);

// A file's bytes as text.
std::string text_of(const std::string &path);

#endif
