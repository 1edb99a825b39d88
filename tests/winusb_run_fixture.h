// SPDX-License-Identifier: MIT
// Whole runs of fwload-winusb's procedure in this process, on the stand-in
// machine: the command line as words, the image in a directory of the
// test's own, and what the run wrote to standard error.
#ifndef FWLOAD_TESTS_WINUSB_RUN_FIXTURE_H
#define FWLOAD_TESTS_WINUSB_RUN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_lines.h"
#include "run.h"
#include "temp_dir.h"
#include "test_files.h"
#include "winusb_read_text.h"
#include "winusb_standin_fixture.h"

using bytes = std::vector<unsigned char>;

// Port N of the root hub, as Windows writes the location path.
inline std::string usb_port(int n) {
  return "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(n) + ")";
}

// A device plugged in at root hub port N, arrived at `arrival`.
inline standin_device plugged(const char *id, int port_number, unsigned long long arrival) {
  standin_device d{id};
  d.location_paths = {usb_port(port_number)};
  d.port_number = static_cast<ULONG>(port_number);
  d.arrival = arrival;
  return d;
}

class StandinRun : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("fwload_winusb_") + test->test_suite_name() + "_" + test->name();
    for (char &c : name) {
      if (c == '/') c = '_';
    }
    dir_ = tree_dir(name);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    EXPECT_TRUE(standin.interfaces.empty()) << "link not released";
    EXPECT_TRUE(standin.files.empty()) << "device file left open";
    StandinTest::TearDown();
  }

  std::string write_image(const bytes &image) {
    return write_bytes((dir_ / "fw.bin").string(), image);
  }

  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "fwload-winusb");
    std::vector<char *> argv = arg_vector(words);
    return capturing_stderr(
        [&] { return run_fwload(static_cast<int>(words.size()), argv.data()); });
  }

  std::filesystem::path dir_;
};

// The bytes the device with this instance ID (as the test wrote it) got,
// write by write.
inline std::vector<bytes> writes_to(const std::string &instance_id) {
  std::vector<bytes> out;
  for (const standin_write &w : standin.writes) {
    if (w.device == instance_id) out.push_back(w.bytes);
  }
  return out;
}

// The whole dialogue a board that loads `image` receives: erase, the byte
// after it, each block's header and its 2048 bytes (a short last block
// carries the bytes of the block before past the image's end), the end.
inline std::vector<bytes> loading(const bytes &image) {
  std::vector<bytes> out = {{0xE1}, {0x00}};
  bytes block(2048, 0);
  unsigned char n = 0;
  for (size_t at = 0; at < image.size(); at += block.size()) {
    const size_t piece = std::min(block.size(), image.size() - at);
    std::copy(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + piece),
              block.begin());
    out.push_back({0xE4, ++n});
    out.push_back(block);
  }
  out.push_back({0xE0});
  return out;
}

// sha256sum's digest of the bytes.
inline std::string sha256_of(const std::filesystem::path &dir, const bytes &data) {
  const std::string path = write_bytes((dir / "hashed.bin").string(), data);
  // NOLINTNEXTLINE(cert-env33-c)
  FILE *p = popen(("/usr/bin/sha256sum '" + path + "'").c_str(), "r");
  char digest[65] = "";
  if (p != nullptr) {
    if (fread(digest, 1, 64, p) != 64) digest[0] = '\0';
    pclose(p);
  }
  return digest;
}

// The records of a JSON Lines log as a strict JSON parser reads them
// (tests/jsonl_fields.py): one map per record, anything unprintable as
// \uXXXX, null as "-". A log that is not valid fails the test.
inline std::vector<std::map<std::string, std::string>> read_log(const std::string &log) {
  // The command is the build's own paths and the test's file.
  const std::string command = "/usr/bin/python3 '" JSONL_FIELDS "' '" + log + "'";
  // NOLINTNEXTLINE(cert-env33-c)
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  if (p != nullptr) {
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(p), 0) << "not a valid log";
  }
  return log_fields(out);
}

#endif
