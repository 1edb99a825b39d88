// SPDX-License-Identifier: MIT
// Whole runs of the shared procedure against a recording link: command line,
// messages, exit status and every byte, length and timeout on the wire.
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_open.h"
#include "protocol.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

using bytes = std::vector<unsigned char>;

recorded_write erase_cmd(unsigned char cmd) { return {{cmd}, 5000}; }
const recorded_write POST_ERASE{{0x00}, 10000};
const recorded_write END{{0xE0}, 10000};
recorded_write header(int n) { return {{0xE4, static_cast<unsigned char>(n)}, 1000}; }
recorded_write data(const bytes &block) { return {block, 1000}; }

// Distinct bytes per position and per block, so a block sent twice, out of
// order or shifted shows.
bytes image_of(size_t size) {
  bytes image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(i * 7 + i / 2048 * 13 + 1);
  return image;
}

// The blocks the device must see for an image: full 2048-byte blocks, at
// most 119; a short block keeps the earlier block's bytes past the image
// (zeros when it is the first).
std::vector<bytes> blocks_of(const bytes &image) {
  std::vector<bytes> blocks;
  bytes buffer(BLOCK_SIZE, 0);
  for (size_t at = 0; at < image.size() && blocks.size() < MAX_BLOCKS; at += BLOCK_SIZE) {
    const size_t n = std::min<size_t>(BLOCK_SIZE, image.size() - at);
    std::copy_n(image.data() + at, n, buffer.data());
    blocks.push_back(buffer);
  }
  return blocks;
}

class Run : public testing::Test {
 protected:
  void SetUp() override {
    // One directory per test: CTest runs tests as parallel processes.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    for (char &c : name) {
      if (c == '/') c = '_';
    }
    dir_ = tree_dir("fwload_run_test_" + name);
    fake_open = {};
    fake_open.next_link = &link_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write_image(const bytes &image) {
    return write_bytes((dir_ / "fw.bin").string(), image);
  }

  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "fwload-test");
    std::vector<char *> argv = arg_vector(words);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_fwload(static_cast<int>(words.size()), argv.data());
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return status;
  }

  std::filesystem::path dir_;
  usb_link link_;
  std::string err_;
  std::string out_;
};

std::vector<recorded_write> flash_conversation(unsigned char erase, const std::vector<bytes> &blocks) {
  std::vector<recorded_write> w = {erase_cmd(erase), POST_ERASE};
  for (size_t i = 0; i < blocks.size(); ++i) {
    w.push_back(header(static_cast<int>(i + 1)));
    w.push_back(data(blocks[i]));
  }
  w.push_back(END);
  return w;
}

class ImageSize : public Run, public testing::WithParamInterface<size_t> {};

TEST_P(ImageSize, SendsNumberedFullBlocksThenEnd) {
  const bytes image = image_of(GetParam());
  const std::string path = write_image(image);
  EXPECT_EQ(run({path}), 0);
  EXPECT_EQ(err_, "continuing with flashing\n");
  const std::vector<bytes> blocks = blocks_of(image);
  EXPECT_EQ(link_.writes, flash_conversation(0xE1, blocks));
  EXPECT_TRUE(link_.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageSize,
    testing::Values(0,                     // erase, post-erase byte, end
                    1,                     // short first block: zeros after it
                    2048,                  // exactly one block
                    3 * 2048 + 100,        // a short last block repeats block 3
                    119 * 2048,            // the most one upload sends
                    119 * 2048 + 1,        // the rest is not sent
                    130 * 2048 + 5),
    [](const testing::TestParamInfo<size_t> &info) { return "Bytes" + std::to_string(info.param); });

TEST_F(Run, ShortLastBlockRepeatsPreviousBlockBytes) {
  const bytes image = image_of(2048 + 10);
  EXPECT_EQ(run({write_image(image)}), 0);
  ASSERT_EQ(link_.writes.size(), 7u);
  const bytes &last = link_.writes[5].bytes;
  EXPECT_TRUE(std::equal(image.begin() + 2048, image.end(), last.begin()));
  EXPECT_TRUE(std::equal(last.begin() + 10, last.end(), image.begin() + 10));
}

TEST_F(Run, EraseAllSendsE2AndSerialReachesTheTransport) {
  const bytes image = image_of(100);
  EXPECT_EQ(run({write_image(image), "all", "SN7"}), 0);
  EXPECT_EQ(link_.writes, flash_conversation(0xE2, blocks_of(image)));
  EXPECT_TRUE(fake_open.serial_given);
  EXPECT_EQ(fake_open.serial, "SN7");
}

TEST_F(Run, EraseModeOpensNoFileAndStopsAfterPostEraseByte) {
  // A file named like the word is not opened: the word wins.
  EXPECT_EQ(run({"erase"}), 0);
  EXPECT_EQ(err_, "continuing with flashing\n");
  EXPECT_EQ(link_.writes, (std::vector<recorded_write>{erase_cmd(0xE1), POST_ERASE}));
  EXPECT_FALSE(fake_open.serial_given);

  link_ = {};
  EXPECT_EQ(run({"erase", "all"}), 0);
  EXPECT_EQ(link_.writes, (std::vector<recorded_write>{erase_cmd(0xE2), POST_ERASE}));
}

// Where a write falls short, and what must follow.
struct fault_case {
  const char *name;
  size_t fail_at;        // index of the write that falls short
  write_answer answer;   // what it reports
  int status;
  const char *message;   // after "continuing with flashing\n"
};

class Fault : public Run, public testing::WithParamInterface<fault_case> {};

TEST_P(Fault, EndsAsTheProtocolSaysAndWritesNothingAfter) {
  const fault_case &c = GetParam();
  const bytes image = image_of(size_t{5} * BLOCK_SIZE);
  const std::vector<recorded_write> full = flash_conversation(0xE1, blocks_of(image));
  for (size_t i = 0; i < c.fail_at; ++i) link_.script.push_back(TAKE_ALL);
  link_.script.push_back(c.answer);

  EXPECT_EQ(run({write_image(image)}), c.status);
  EXPECT_EQ(err_, std::string("continuing with flashing\n") + c.message);
  // An outcome the protocol ignores lets the dialogue go on to its end.
  const size_t sent = c.status == 0 ? full.size() : c.fail_at + 1;
  EXPECT_EQ(link_.writes, std::vector<recorded_write>(full.begin(), full.begin() + sent));
}

// Writes: 0 erase, 1 post-erase, 2 header 1, 3 data 1, ..., 10 header 5,
// 11 data 5, 12 end.
INSTANTIATE_TEST_SUITE_P(
    Writes, Fault,
    testing::Values(
        fault_case{"EraseRefused", 0, REFUSE, 1, "erase error\n"},
        fault_case{"PostEraseRefused", 1, REFUSE, 0, ""},
        fault_case{"Header1Refused", 2, REFUSE, 1, "error during flashing\n"},
        fault_case{"Header3Short", 6, take(1), 1, "error during flashing\n"},
        fault_case{"Data1Refused", 3, REFUSE, 1, "error during flashing\n"},
        fault_case{"Data3PartlyTaken", 7, take(1024), 1, "error during flashing\n"},
        fault_case{"LastDataOneShort", 11, take(2047), 1, "error during flashing\n"},
        fault_case{"EndRefused", 12, REFUSE, 0, ""}),
    [](const testing::TestParamInfo<fault_case> &info) { return std::string(info.param.name); });

TEST_F(Run, NoArgumentPrintsUsageWithProgramName) {
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(err_,
            "Usage: fwload-test signed_firmware.bin [all] [serial]\n"
            "Usage: fwload-test erase [all] [serial]\n");
  EXPECT_EQ(fake_open.calls, 0);
}

TEST_F(Run, UnopenableFirmwareFailsBeforeAnyUsbActivity) {
  for (const std::string &path : {(dir_ / "missing.bin").string(), dir_.string()}) {
    EXPECT_EQ(run({path, "all"}), 1) << path;
    EXPECT_EQ(err_, "cannot open firmware " + path + "\n");
  }
  EXPECT_EQ(fake_open.calls, 0);
}

TEST_F(Run, NoDeviceEndsWithStatus1AndNothingMore) {
  fake_open.next_link = nullptr;
  EXPECT_EQ(run({write_image(image_of(10))}), 1);
  EXPECT_EQ(err_, "");
}

TEST_F(Run, HelpAndVersionGoToStandardOutput) {
  for (const char *word : {"--help", "-h"}) {
    EXPECT_EQ(run({word}), 0);
    EXPECT_EQ(out_.rfind("Usage: fwload-test signed_firmware.bin [all] [serial]\n"
                         "Usage: fwload-test erase [all] [serial]\n\n", 0),
              0u)
        << out_;
    EXPECT_NE(out_.find("Exit status"), std::string::npos);
    EXPECT_EQ(err_, "");
  }
  EXPECT_EQ(run({"--version", "ignored"}), 0);
  EXPECT_EQ(out_, "fwload-test " FWLOAD_VERSION "\n");
  EXPECT_EQ(fake_open.calls, 0);
  EXPECT_TRUE(link_.writes.empty());
}

TEST_F(Run, ListSucceedsOnlyWhenABootloaderIsListed) {
  fake_open.bootloaders_listed = 2;
  EXPECT_EQ(run({"--list"}), 0);
  EXPECT_EQ(out_, "bootloader 0\nbootloader 1\n");
  EXPECT_EQ(err_, "");

  fake_open.bootloaders_listed = 0;
  EXPECT_EQ(run({"--list"}), 1);
  EXPECT_EQ(err_, "no bootloader found\n");
  EXPECT_EQ(fake_open.calls, 0);
  EXPECT_TRUE(link_.writes.empty());
}

TEST_F(Run, AFileNamedLikeAnOptionIsFlashedWithADirectory) {
  const bytes image = image_of(10);
  const std::string path = write_image(image);
  const std::string named = (dir_ / "--help").string();
  std::filesystem::rename(path, named);
  EXPECT_EQ(run({named}), 0);
  EXPECT_EQ(link_.writes, flash_conversation(0xE1, blocks_of(image)));
}

// What a person at a terminal sees: the line is redrawn in place, and
// cleared before each fixed message so those stand on lines of their own.
std::string plain(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      const size_t line_start = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
      out.erase(line_start);
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST_F(Run, ProgressOnATerminalLeavesOnlyTheFixedLines) {
  fake_open.terminal = true;
  const bytes image = image_of(3 * 2048 + 1);
  EXPECT_EQ(run({write_image(image)}), 0);
  EXPECT_NE(err_.find("erasing..."), std::string::npos);
  EXPECT_NE(err_.find("block 4 of 4"), std::string::npos);
  EXPECT_EQ(plain(err_), "continuing with flashing\n");
  EXPECT_EQ(link_.writes, flash_conversation(0xE1, blocks_of(image)));

  link_ = {};
  link_.script = {TAKE_ALL, TAKE_ALL, TAKE_ALL, TAKE_ALL, TAKE_ALL, REFUSE};
  EXPECT_EQ(run({write_image(image)}), 1);
  EXPECT_NE(err_.find("block 2 of 4"), std::string::npos);
  EXPECT_EQ(plain(err_), "continuing with flashing\nerror during flashing\n");

  link_ = {};
  link_.script = {REFUSE};
  EXPECT_EQ(run({"erase"}), 1);
  EXPECT_EQ(plain(err_), "continuing with flashing\nerase error\n");
}

// On a terminal narrower than the line, it is cut a column short of the
// width, the blanking too, so that it never wraps; the fixed lines stay.
TEST_F(Run, ProgressOnANarrowTerminalNeverReachesItsLastColumn) {
  fake_open.terminal = true;
  fake_open.columns = 12;
  const bytes image = image_of(3 * 2048 + 1);
  EXPECT_EQ(run({write_image(image)}), 0);
  EXPECT_NE(err_.find("\rblock 4 of"), std::string::npos) << err_;
  std::string piece;
  for (const char c : err_ + "\n") {
    if (c != '\r' && c != '\n') {
      piece += c;
      continue;
    }
    // A fixed line is printed whole.
    if (piece != "continuing with flashing") {
      EXPECT_LT(piece.size(), 12u) << piece;
    }
    piece.clear();
  }
  EXPECT_EQ(plain(err_), "continuing with flashing\n");
}

#ifdef __linux__
TEST_F(Run, ReadErrorIsAFailureNotTheEndOfTheImage) {
  // Opens for reading, but reading at offset 0 fails.
  EXPECT_EQ(run({"/proc/self/mem"}), 1);
  EXPECT_EQ(err_, "continuing with flashing\ncannot read firmware /proc/self/mem\n");
  EXPECT_EQ(link_.writes, (std::vector<recorded_write>{erase_cmd(0xE1), POST_ERASE}));
}
#endif

}  // namespace
