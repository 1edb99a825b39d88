// SPDX-License-Identifier: MIT
// The standard streams of the real fwload-libusb under the emulated bus:
// closed at the start, they are no place for the log; a reader that goes
// away costs its output only, the boards go on and their records are
// written; output that words exist to print and that never arrived fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_log.h"
#include "e2e_support.h"

namespace {

struct closed_case {
  const char *name;
  std::string redirections;  // for the shell's exec
  std::vector<std::string> words;  // after FWLOAD --log LOG
};

void PrintTo(const closed_case &c, std::ostream *os) { *os << c.name; }

class ClosedStreams : public testing::TestWithParam<closed_case> {};

TEST_P(ClosedStreams, NothingButRecordsReachesTheLog) {
  const closed_case &c = GetParam();
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  const std::string log = dir.path + "/log.jsonl";
  std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" " + c.redirections, "closed",
                                   "FWLOAD", "--log", log};
  command.insert(command.end(), c.words.begin(), c.words.end());
  const run_result r =
      run_program(dir.path, emu_argv(report, {}, {"2dff:1440,serial=SN1"}, command));
  EXPECT_EQ(r.status, 0);
  const std::vector<record> records = read_log(dir.path, log);
  ASSERT_EQ(records.size(), 1u) << text_of(log);
  EXPECT_EQ(records[0].at("result"), "erased");
  EXPECT_EQ(read_report(report).at(0).verdict.at("well-formed"), "yes");
}

INSTANTIATE_TEST_SUITE_P(
    Quick, ClosedStreams,
    testing::Values(
        // The board's lines go to standard error.
        closed_case{"ErrorWithEach", "2>&-", {"--each", "erase"}},
        // Choosing by serial prints "string desc" on standard output.
        closed_case{"OutputWithASerial", ">&-", {"erase", "SN1"}},
        closed_case{"AllThree", "<&- >&- 2>&-", {"--each", "erase"}}),
    [](const testing::TestParamInfo<closed_case> &info) { return std::string(info.param.name); });

struct gone_case {
  const char *name;
  std::vector<std::string> devices;
  std::vector<std::string> words;  // after FWLOAD --log LOG; IMAGE is the image
  int lines;                       // read before the reader goes
  std::vector<std::string> results;  // the records', by port
};

void PrintTo(const gone_case &c, std::ostream *os) { *os << c.name; }

class ReaderGone : public testing::TestWithParam<gone_case> {};

// The run's output goes to a reader that takes a few lines and leaves (as
// `| head -2` does); only then the held blocks complete, and B's stall (or
// A's, alone) brings a line that has no reader. The run has the default
// SIGPIPE, as a shell would give it.
TEST_P(ReaderGone, TheBoardsGoOnAndTheirRecordsAreWritten) {
  const gone_case &c = GetParam();
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  const std::string image = dir.path + "/image.bin";
  const std::string log = dir.path + "/log.jsonl";
  write_file(image, pattern_bytes(size_t{4} * 2048, 3));
  std::string reads;
  for (int i = 0; i < c.lines; ++i) reads += "read -r line; ";
  const std::string bystander = "/dev/bus/usb/200/00" + std::to_string(c.devices.size());
  const std::string script = "d=$0; { " EXEC_WITH " --default PIPE -- \"$@\" 2>&1; echo $? >\"$d/status\"; } | { " +
                             reads + "exec <&-; " USBFS_PROBE " " + bystander + " open:a close:a >/dev/null; }";
  std::vector<std::string> command{"/bin/sh", "-c", script, dir.path, "FWLOAD", "--log", log};
  for (const std::string &w : c.words) command.push_back(w == "IMAGE" ? image : w);
  const run_result r = run_program(dir.path, emu_argv(report, {}, c.devices, command));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text_of(dir.path + "/status"), "1\n");
  std::vector<std::string> results;
  for (const record &rec : read_log(dir.path, log)) results.push_back(rec.at("port") + " " + rec.at("result"));
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, c.results);
  const std::vector<device_report> seen = read_report(report);
  ASSERT_EQ(seen.size(), c.devices.size());
  // The healthy board loaded whole.
  if (c.results.front().find("loaded") != std::string::npos) {
    EXPECT_EQ(seen[0].verdict.at("well-formed"), "yes") << seen[0].verdict.at("reason");
    EXPECT_EQ(seen[0].verdict.at("blocks"), "4");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Quick, ReaderGone,
    testing::Values(
        gone_case{"Each",
                  {"2dff:1440,serial=A,hold=data2:open@3",
                   "2dff:1440,serial=B,fault=stall@data1,hold=data1:open@3", "1234:0001"},
                  {"--each", "IMAGE"},
                  2,
                  {"200-1 loaded", "200-2 failed"}},
        gone_case{"LoneBoard",
                  {"2dff:1440,serial=A,fault=stall@data2,hold=data2:open@2", "1234:0001"},
                  {"IMAGE"},
                  1,
                  {"200-1 failed"}}),
    [](const testing::TestParamInfo<gone_case> &info) { return std::string(info.param.name); });

// Words whose output is their product, to a standard output that takes
// nothing.
class LostOutput : public testing::TestWithParam<const char *> {};

TEST_P(LostOutput, IsAFailure) {
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  const run_result r = run_program(
      dir.path, emu_argv(report, {}, {"2dff:1440,serial=A"},
                         {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "full", "FWLOAD", GetParam()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write error\n");
}

INSTANTIATE_TEST_SUITE_P(Quick, LostOutput, testing::Values("--version", "--help", "--list"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param + 2);
                         });

}  // namespace
