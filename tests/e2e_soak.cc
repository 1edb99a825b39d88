// SPDX-License-Identifier: MIT
// Many consecutive flashes of random images into an emulated bootloader,
// every received byte compared with what the protocol must deliver.
//   e2e_soak [FLASHES] [SEED]
// Prints the figures and a last line "soak: N passed, M failed"; the exit
// status is non-zero when any flash failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

constexpr size_t BLOCK = 2048;
constexpr size_t MAX_BLOCKS = 119;

const char *const BOOTLOADERS[] = {"6666:9843", "2dff:1440", "2dff:1441"};

// A mix of the sizes that matter: none, a short first block, whole blocks,
// whole blocks and a tail, and more than the 119 blocks that go out.
size_t random_size(std::mt19937 &random) {
  const auto between = [&random](size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
  };
  const size_t kind = between(0, 19);
  if (kind == 0) return 0;
  if (kind <= 2) return between(1, BLOCK - 1);
  if (kind <= 7) return between(1, 125) * BLOCK;
  if (kind <= 15) return between(1, 118) * BLOCK + between(1, BLOCK - 1);
  return between(MAX_BLOCKS * BLOCK + 1, 130 * BLOCK);
}

// What the device must receive: the first 119 blocks of the file; a short
// block is topped up with the bytes of the block before it, the first one
// with zeros.
std::vector<uint8_t> flashed_bytes(const std::vector<uint8_t> &file) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> block(BLOCK, 0);
  for (size_t at = 0; at < file.size() && at < MAX_BLOCKS * BLOCK;
       at += BLOCK) {
    const size_t n = std::min(BLOCK, file.size() - at);
    std::copy(file.begin() + static_cast<long>(at),
              file.begin() + static_cast<long>(at + n), block.begin());
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  return bytes;
}

std::string dialogue_text(bool erase_all, size_t blocks) {
  std::string text = erase_all ? "E2 00" : "E1 00";
  for (size_t k = 1; k <= blocks; ++k) {
    text += " H" + std::to_string(k) + " D" + std::to_string(k);
  }
  return text + " E0";
}

size_t wrong_bytes(const std::vector<uint8_t> &got,
                   const std::vector<uint8_t> &want) {
  size_t wrong =
      got.size() > want.size() ? got.size() - want.size() : want.size() - got.size();
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i]) ++wrong;
  }
  return wrong;
}

}  // namespace

int main(int argc, char **argv) {
  const long flashes = argc > 1 ? strtol(argv[1], nullptr, 10) : 1000;
  const unsigned long seed =
      argc > 2 ? strtoul(argv[2], nullptr, 10) : std::random_device{}();
  if (flashes < 0) {
    fprintf(stderr, "usage: e2e_soak [FLASHES] [SEED]\n");
    return 2;
  }
  // A failure shows as it happens, even when the output goes to a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printf("soak: %ld flashes, seed %lu\n", flashes, seed);
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  scratch_dir dir;
  if (dir.path.empty()) return 2;
  const std::string image = dir.path + "/firmware.bin";
  const std::string received = dir.path + "/received.bin";
  const std::string report = dir.path + "/report";
  const std::vector<std::string> fwload = fwload_command();

  long passed = 0;
  long failed = 0;
  size_t blocks_sent = 0;
  size_t bytes_compared = 0;
  size_t wrong_total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 1; n <= flashes; ++n) {
    const size_t size = random_size(random);
    const bool erase_all = random() % 4 == 0;
    const char *bootloader = BOOTLOADERS[random() % 3];
    const std::vector<uint8_t> file =
        pattern_bytes(size, static_cast<unsigned>(random()));
    write_file(image, file);
    std::remove(received.c_str());

    std::vector<std::string> command{
        FWLOAD_EMU, "--report", report, "--device",
        std::string(bootloader) + ",speed=" + (random() % 2 ? "high" : "full") +
            ",image=" + received,
        "--"};
    command.insert(command.end(), fwload.begin(), fwload.end());
    command.push_back(image);
    if (erase_all) command.emplace_back("all");
    const run_result r = run_program(dir.path, command);

    const std::vector<device_report> devices = read_report(report);
    const size_t blocks = std::min(MAX_BLOCKS, (size + BLOCK - 1) / BLOCK);
    const std::vector<uint8_t> want = flashed_bytes(file);
    const std::vector<uint8_t> got = read_file(received);
    const size_t wrong = wrong_bytes(got, want);
    std::string problem;
    if (r.status != 0) {
      problem = "status " + std::to_string(r.status);
    } else if (r.err != "continuing with flashing\n" || !r.out.empty()) {
      problem = "unexpected output: " + r.out + r.err;
    } else if (devices.size() != 1) {
      problem = "no report";
    } else if (transcript_summary(devices[0]) !=
               dialogue_text(erase_all, blocks)) {
      problem = "dialogue " + transcript_summary(devices[0]);
    } else if (wrong != 0) {
      problem = std::to_string(wrong) + " wrong bytes";
    }
    blocks_sent += blocks;
    bytes_compared += want.size();
    wrong_total += wrong;
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      printf("soak: flash %ld failed (%zu bytes, %s, %s): %s\n", n, size,
             bootloader, erase_all ? "all" : "-", problem.c_str());
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  printf("soak: %zu blocks, %zu bytes compared, %zu wrong bytes, %.1f s "
         "(%.3f s a flash)\n",
         blocks_sent, bytes_compared, wrong_total, seconds,
         flashes > 0 ? seconds / static_cast<double>(flashes) : 0.0);
  printf("soak: %ld passed, %ld failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
