// SPDX-License-Identifier: MIT
// Reading what fwload-libusb's runs of many boards leave behind: their
// lines by board, and the JSON Lines log through a real JSON parser.
#ifndef FWLOAD_TESTS_E2E_LOG_H
#define FWLOAD_TESTS_E2E_LOG_H

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

// The records of a JSON Lines log as a strict JSON parser reads them
// (tests/jsonl_fields.py): one map per record, strings with anything
// unprintable as \uXXXX, null as "-". A log that is not valid fails the
// test.
std::vector<record> read_log(const std::string &dir, const std::string &log);

// sha256sum's digest of a file.
std::string sha256_of(const std::string &dir, const std::string &path);

// The lines of each board, by their "[PORT SERIAL]" prefix, in order; the
// lines without a prefix under "".
std::map<std::string, std::vector<std::string>> lines_by_board(const std::string &err);

#endif
