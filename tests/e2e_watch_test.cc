// SPDX-License-Identifier: MIT
// The station (--watch) of the real fwload-libusb under the emulated bus,
// stopped by signals at chosen moments: boards arriving and leaving are
// each flashed once per plug-in, a board that stays after a failure is not
// flashed again, the first signal lets the boards in flight finish and the
// second reports them interrupted, never loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e_log.h"
#include "e2e_support.h"

namespace {

struct watch_board {
  std::string desc;
  std::string label;   // its prefix; empty: never spoken of
  std::string result;  // "loaded", "failed", "interrupted"
  std::string message;  // its failure message, if any
};

struct watch_case {
  const char *name;
  std::vector<std::string> options;  // before the image
  std::vector<double> signals;       // seconds after the start, SIGINT each
  std::vector<watch_board> boards;
  std::string summary;
  int status;
  bool timing = false;
  size_t image_bytes = 5 * 2048 + 7;
};

void PrintTo(const watch_case &c, std::ostream *os) { *os << c.name; }

// Under a slow wrapper (valgrind) or build the station takes seconds to
// start on a busy machine: arrivals, departures and signals all come that
// much later.
double start_delay() { return wrapper_slack() > 0 ? 8.0 : 0.0; }

// `after=` and `gone=` of a description, moved by the start delay.
std::string delayed(const std::string &desc) {
  const double delay = start_delay();
  if (delay == 0) return desc;
  std::string out;
  size_t at = 0;
  while (at < desc.size()) {
    size_t end = desc.find(',', at);
    if (end == std::string::npos) end = desc.size();
    std::string part = desc.substr(at, end - at);
    for (const char *key : {"after=", "gone="}) {
      if (part.rfind(key, 0) == 0) {
        part = key + std::to_string(std::stod(part.substr(strlen(key))) + delay);
      }
    }
    out += (out.empty() ? "" : ",") + part;
    at = end + 1;
  }
  return out;
}

// The station under a shell that sends it SIGINT at the given moments,
// counted from the shell's start, but never before the station has said it
// is watching: a signal before its handler is in place would only kill it.
std::vector<std::string> station_command(const std::vector<std::string> &words,
                                         const std::vector<double> &signals) {
  std::string script =
      "start=$(date +%s%N); fifo=$(mktemp -u); mkfifo \"$fifo\"; "
      "\"$@\" 2>\"$fifo\" & p=$!; exec 3<\"$fifo\"; rm -f \"$fifo\"; "
      "IFS= read -r first <&3 && printf '%s\\n' \"$first\" >&2; "
      "cat <&3 >&2 & c=$!; ";
  for (const double s : signals) {
    const long at_ms = static_cast<long>((s + start_delay()) * 1000);
    script += "left=$(( " + std::to_string(at_ms) +
              " - ($(date +%s%N) - start) / 1000000 )); "
              "[ $left -gt 0 ] && sleep $(awk \"BEGIN { print $left / 1000 }\"); "
              "kill -INT $p; ";
  }
  script += "wait $p; s=$?; wait $c; exit $s";
  std::vector<std::string> command{"/bin/sh", "-c", script, "station"};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

class Watch : public testing::TestWithParam<watch_case> {};

TEST_P(Watch, EachPlugInOnceAndStopsAsTold) {
  const watch_case &c = GetParam();
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  const std::string image = dir.path + "/image.bin";
  const std::vector<uint8_t> file = pattern_bytes(c.image_bytes, 9);
  write_file(image, file);
  const std::string log = dir.path + "/log.jsonl";
  std::vector<std::string> devices;
  for (size_t i = 0; i < c.boards.size(); ++i) {
    devices.push_back(delayed(c.boards[i].desc) + ",image=" + dir.path + "/got-" +
                      std::to_string(i + 1));
  }
  std::vector<std::string> words{"FWLOAD", "--log", log, "--watch"};
  words.insert(words.end(), c.options.begin(), c.options.end());
  words.push_back(image);
  const run_result r = run_program(
      dir.path, emu_argv(report, c.timing ? std::vector<std::string>{"--timing"}
                                          : std::vector<std::string>{},
                         devices, station_command(words, c.signals)));
  EXPECT_EQ(r.status, c.status) << r.err;

  auto said = lines_by_board(r.err);
  const bool polls = !c.options.empty() && c.options[0] == "--poll";
  std::vector<std::string> own{std::string("watching for bootloaders (") +
                                   (polls ? "polling" : "hot-plug") + "), stop with Ctrl-C",
                               "stopping: waiting for the boards in flight", c.summary};
  EXPECT_EQ(said[""], own);
  const std::vector<device_report> seen = read_report(report);
  ASSERT_EQ(seen.size(), c.boards.size());
  const std::vector<record> records = read_log(dir.path, log);
  size_t expected_records = 0;
  for (size_t i = 0; i < c.boards.size(); ++i) {
    const watch_board &b = c.boards[i];
    const device_report &d = seen[i];
    SCOPED_TRACE(b.desc);
    if (b.label.empty()) {
      EXPECT_TRUE(d.messages.empty());
      continue;
    }
    ++expected_records;
    std::vector<std::string> lines{"continuing with flashing"};
    if (!b.message.empty()) lines.push_back(b.message);
    lines.push_back("result: " + b.result);
    EXPECT_EQ(said[b.label], lines);
    // One dialogue: a single erase command whatever happened after it.
    int erases = 0;
    for (const record &m : d.messages) erases += m.at("kind") == "erase";
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(d.verdict.at("end"), b.result == "loaded" ? "yes" : "no");
    const std::vector<uint8_t> got = read_file(dir.path + "/got-" + std::to_string(i + 1));
    EXPECT_EQ(got, expected_image(transcript_summary(d), file));
    bool logged = false;
    for (const record &rec : records) {
      if ("[" + rec.at("port") + " " + rec.at("serial") + "]" != b.label) continue;
      EXPECT_FALSE(logged) << "two records";
      logged = true;
      EXPECT_EQ(rec.at("result"), b.result);
    }
    EXPECT_TRUE(logged);
  }
  EXPECT_EQ(records.size(), expected_records);
}

INSTANTIATE_TEST_SUITE_P(
    Quick, Watch,
    testing::Values(
        watch_case{"ArrivalsAndDepartures",
                   {},
                   {1.5},
                   {{"2dff:1440,serial=A", "[200-1 A]", "loaded", ""},
                    {"2dff:1441,serial=B,after=0.3", "[200-2 B]", "loaded", ""},
                    {"6666:9843,serial=C,after=0.6,gone=1.2", "[200-3 C]", "loaded", ""},
                    {"1234:5678,serial=D,after=0.4", "", "", ""}},
                   "summary: 3 loaded, 0 failed",
                   0},
        watch_case{"ArrivalsPolled",
                   {"--poll", "50"},
                   {1.2},
                   {{"2dff:1440,serial=A,after=0.2", "[200-1 A]", "loaded", ""},
                    {"2dff:1441,serial=B,after=0.5,gone=1.0", "[200-2 B]", "loaded", ""}},
                   "summary: 2 loaded, 0 failed",
                   0},
        // A poll longer than the station's own tick.
        watch_case{"ArrivalsPolledSlowly",
                   {"--poll", "300"},
                   {1.5},
                   {{"2dff:1441,serial=B,after=0.4", "[200-1 B]", "loaded", ""}},
                   "summary: 1 loaded, 0 failed",
                   0},
        watch_case{"AFailedBoardThatStaysIsNotFlashedAgain",
                   {},
                   {1.2},
                   {{"2dff:1440,serial=A,fault=stall@data2", "[200-1 A]", "failed",
                     "error during flashing"},
                    {"2dff:1440,serial=B,after=0.5", "[200-2 B]", "loaded", ""}},
                   "summary: 1 loaded, 1 failed",
                   1},
        watch_case{"OnlyTheAllowedPorts",
                   {"--port", "200-2"},
                   {0.8},
                   {{"2dff:1440,serial=A", "", "", ""},
                    {"2dff:1440,serial=B,after=0.3", "[200-2 B]", "loaded", ""}},
                   "summary: 1 loaded, 0 failed",
                   0},
        watch_case{"FirstSignalLetsTheBoardInFlightFinish",
                   {},
                   {0.2},
                   {{"2dff:1440,serial=A,speed=full", "[200-1 A]", "loaded", ""}},
                   "summary: 1 loaded, 0 failed",
                   0,
                   true,
                   size_t{119} * 2048},
        watch_case{"NothingArrives", {}, {0.3}, {}, "summary: 0 loaded, 0 failed", 0}),
    [](const testing::TestParamInfo<watch_case> &info) { return std::string(info.param.name); });

// These wait for a write timeout of the host.
INSTANTIATE_TEST_SUITE_P(
    Slow, Watch,
    testing::Values(
        watch_case{"FirstSignalWaitsForATimeout",
                   {},
                   {0.3},
                   {{"2dff:1440,serial=H,fault=hang@data3", "[200-1 H]", "failed",
                     "error during flashing"}},
                   "summary: 0 loaded, 1 failed",
                   1},
        watch_case{"SecondSignalInterrupts",
                   {},
                   {0.3, 0.5},
                   // Plugged in a moment after the start, so that a slow
                   // start moves it along with the signals.
                   {{"2dff:1440,serial=H,fault=hang@data3,after=0.05", "[200-1 H]",
                     "interrupted", ""},
                    {"2dff:1440,serial=OK", "[200-2 OK]", "loaded", ""}},
                   "summary: 1 loaded, 0 failed, 1 interrupted",
                   1}),
    [](const testing::TestParamInfo<watch_case> &info) { return std::string(info.param.name); });

}  // namespace
