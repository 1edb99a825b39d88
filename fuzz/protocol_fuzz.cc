// SPDX-License-Identifier: MIT
// Whole runs with a random image and random write outcomes: whatever the
// device does, the dialogue stays well formed, stops at the first failed
// write, and the exit status says whether it completed.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_open.h"
#include "protocol.h"
#include "run.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// The blocks an image must arrive as: whole 2048-byte blocks, at most 119,
// a short block carrying the earlier block's bytes (zeros for the first).
std::vector<std::vector<unsigned char>> blocks_of(const uint8_t *image, size_t size) {
  std::vector<std::vector<unsigned char>> blocks;
  std::vector<unsigned char> buffer(BLOCK_SIZE, 0);
  for (size_t at = 0; at < size && blocks.size() < MAX_BLOCKS; at += BLOCK_SIZE) {
    const size_t n = size - at < BLOCK_SIZE ? size - at : BLOCK_SIZE;
    memcpy(buffer.data(), image + at, n);
    blocks.push_back(buffer);
  }
  return blocks;
}

const std::string &image_path() {
  static const std::string path = [] {
    char name[] = "/tmp/fwload_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    check(fd >= 0);
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

// Input: one byte of flags (bit 0 erase all, bit 1 erase mode, bit 2 a big
// image), one byte k, k answers (128 and up: take all; else that count),
// then the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const bool erase_all = (data[0] & 1) != 0;
  const bool erase_mode = (data[0] & 2) != 0;
  size_t k = data[1];
  if (k > size - 2) k = size - 2;
  usb_link link;
  for (size_t i = 0; i < k; ++i) {
    const uint8_t a = data[2 + i];
    link.script.push_back(a >= 128 ? TAKE_ALL : take(a));
  }
  std::vector<uint8_t> image(data + 2 + k, data + size);
  // Repeat the image to reach past the block limit now and then.
  if ((data[0] & 4) != 0 && !image.empty()) {
    // Doubling copies: a byte loop here would cost more than the run.
    size_t filled = image.size();
    image.resize(size_t{MAX_BLOCKS + 2} * BLOCK_SIZE);
    while (filled < image.size()) {
      const size_t n = std::min(filled, image.size() - filled);
      memcpy(image.data() + filled, image.data(), n);
      filled += n;
    }
  }
  FILE *f = fopen(image_path().c_str(), "wb");
  check(f != nullptr);
  check(image.empty() || fwrite(image.data(), 1, image.size(), f) == image.size());
  fclose(f);

  fake_open = {};
  fake_open.next_link = &link;
  std::vector<std::string> words = {"fwload", erase_mode ? "erase" : image_path()};
  if (erase_all) words.push_back("all");
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  const int status = run_fwload(static_cast<int>(words.size()), argv.data());
  fclose(stderr);
  stderr = saved;

  // Replay the conversation against what the device must see.
  const std::vector<recorded_write> &w = link.writes;
  std::vector<int> answers;  // what each write reported
  for (size_t i = 0; i < w.size(); ++i) {
    const int len = static_cast<int>(w[i].bytes.size());
    const int a = i < k ? (data[2 + i] >= 128 ? len : data[2 + i]) : len;
    answers.push_back(a < len ? a : len);
  }
  check(!w.empty());
  check(w[0].bytes == std::vector<unsigned char>{erase_all ? CMD_ERASE_ALL : CMD_ERASE});
  if (answers[0] != 1) {
    check(w.size() == 1 && status == 1);
    return 0;
  }
  check(w.size() >= 2 && w[1].bytes == std::vector<unsigned char>{POST_ERASE_BYTE});
  if (erase_mode) {
    check(w.size() == 2 && status == 0);
    return 0;
  }
  const auto blocks = blocks_of(image.data(), image.size());
  size_t at = 2;
  for (size_t n = 1; n <= blocks.size(); ++n) {
    check(at < w.size());
    check(w[at].bytes == std::vector<unsigned char>{CMD_BLOCK, static_cast<unsigned char>(n)});
    if (answers[at] != 2) {
      check(at + 1 == w.size() && status == 1);
      return 0;
    }
    ++at;
    check(at < w.size() && w[at].bytes == blocks[n - 1]);
    if (answers[at] != BLOCK_SIZE) {
      check(at + 1 == w.size() && status == 1);
      return 0;
    }
    ++at;
  }
  // Completed: the end command once, last, and success.
  check(at + 1 == w.size() && w[at].bytes == std::vector<unsigned char>{CMD_END});
  check(status == 0 && link.closed);
  return 0;
}
