// SPDX-License-Identifier: MIT
// fwload-libusb on a pseudo-terminal of a given width: the view of many
// boards fits the terminal, follows it when it is resized, and text a
// device sent reaches a terminal escaped and a pipe byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "acting_shell.h"
#include "e2e_support.h"

namespace {

// What a run wrote to its terminal, and where the terminal was resized.
struct terminal_run {
  std::string screen;
  size_t resized_at = std::string::npos;  // offset in `screen`
  int status = -1;
};

// Runs `argv` with its standard streams on a new pseudo-terminal `columns`
// wide. Once `ready` holds for what has come so far, the terminal is made
// `new_columns` wide (the kernel sends SIGWINCH), then `then` runs.
terminal_run run_on_terminal(const std::vector<std::string> &argv, int columns,
                             const std::function<bool(const std::string &)> &ready = nullptr,
                             int new_columns = 0, const std::function<void()> &then = nullptr) {
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  terminal_run run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the last writer has gone
    run.screen.append(buffer, static_cast<size_t>(n));
    if (ready && run.resized_at == std::string::npos && ready(run.screen)) {
      size.ws_col = static_cast<unsigned short>(new_columns);
      ioctl(master, TIOCSWINSZ, &size);
      run.resized_at = run.screen.size();
      if (then) then();
    }
  }
  close(master);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

// The longest stretch printed between two line controls (\r, \n): a line
// that long takes that many columns. Without `blanks`, up to its last
// character that is not a space.
size_t widest_stretch(const std::string &text, bool blanks = true) {
  size_t widest = 0;
  size_t run = 0;
  size_t shown = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      run = shown = 0;
      continue;
    }
    ++run;
    if (blanks || c != ' ') shown = run;
    widest = std::max(widest, shown);
  }
  return widest;
}

// The lines a terminal `columns` wide shows at the end: printing past the
// last column wraps to the next line; a carriage return goes back to the
// start of the line the cursor is on. At `resized_at` it becomes
// `new_columns` wide and cuts what is wider (as xterm does).
std::vector<std::string> screen_lines(const std::string &screen, size_t columns,
                                      size_t resized_at = std::string::npos,
                                      size_t new_columns = 0) {
  std::vector<std::string> lines{""};
  size_t column = 0;
  bool wrap_due = false;  // the last column was printed
  for (size_t i = 0; i < screen.size(); ++i) {
    if (i == resized_at) {
      columns = new_columns;
      for (std::string &line : lines) line.resize(std::min(line.size(), columns));
      column = std::min(column, columns - 1);
      wrap_due = false;
    }
    const char c = screen[i];
    if (c == '\r') {
      column = 0;
      wrap_due = false;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
      wrap_due = false;
    } else {
      if (wrap_due) {
        lines.emplace_back();
        column = 0;
        wrap_due = false;
      }
      std::string &line = lines.back();
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      if (column + 1 == columns) {
        wrap_due = true;
      } else {
        ++column;
      }
    }
  }
  for (std::string &line : lines) line.erase(line.find_last_not_of(' ') + 1);
  lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `count` boards, each with the lines a loaded one leaves, and the summary.
std::vector<std::string> loaded_lines(int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) {
    const std::string label = "[200-" + std::to_string(n) + " S" + std::to_string(n) + "] ";
    lines.push_back(label + "continuing with flashing");
    lines.push_back(label + "result: loaded");
  }
  lines.push_back("summary: " + std::to_string(count) + " loaded, 0 failed");
  return sorted(lines);
}

TEST(TerminalWidth, TheViewOfManyBoardsIsCutToTheTerminal) {
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  write_file(image, pattern_bytes(size_t{8} * 2048, 7));
  std::vector<std::string> devices;
  for (int n = 1; n <= 6; ++n) devices.push_back("2dff:1440,serial=S" + std::to_string(n));
  for (const int columns : {40, 12}) {
    SCOPED_TRACE(columns);
    const terminal_run run = run_on_terminal(
        emu_argv(dir.path + "/report", {}, devices, {"FWLOAD", "--each", image}), columns);
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_NE(run.screen.find("loaded 0"), std::string::npos) << "no view drawn: " << run.screen;
    // The fixed lines are as long as they are; the view's never reach the
    // last column.
    std::string view_only;
    for (size_t start = 0; start < run.screen.size();) {
      const size_t end = std::min(run.screen.find('\n', start), run.screen.size());
      std::string line = run.screen.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's \r\n
      const size_t last_return = line.rfind('\r');
      // What a fixed message adds after the view is cleared.
      view_only += last_return == std::string::npos ? "" : line.substr(0, last_return + 1);
      start = end + 1;
    }
    EXPECT_LT(widest_stretch(view_only), static_cast<size_t>(columns)) << run.screen;
    if (columns == 40) {
      EXPECT_EQ(screen_lines(run.screen, columns), loaded_lines(6)) << run.screen;
    }
  }
}

// The boards at 200-2 to 200-5 wait after their erase until the bystander
// at 200-6 is opened; meanwhile the terminal narrows from 100 columns to 40.
TEST(TerminalWidth, AResizedTerminalIsFollowedAtTheNextRedraw) {
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  write_file(image, pattern_bytes(size_t{4} * 2048, 8));
  const std::string go = dir.path + "/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  std::vector<std::string> devices{"2dff:1440,serial=S1"};
  for (int n = 2; n <= 5; ++n) {
    devices.push_back("2dff:1440,serial=S" + std::to_string(n) + ",hold=post-erase:open@6");
  }
  devices.push_back("1234:0001");
  // The shell opens the bystander once the test has resized the terminal.
  const std::string script = "\"$@\" & p=$!; read go < '" + go + "'; " + open_event(6) +
                             "; wait $p";
  // Every board under way, the first one's result, and after it the view
  // of four waiting drawn whole (up to "+1 more": 79 columns hold three):
  // the program writes nothing more until they go on.
  const auto four_waiting = [](const std::string &screen) {
    int under_way = 0;
    for (size_t at = screen.find("] continuing with flashing"); at != std::string::npos;
         at = screen.find("] continuing with flashing", at + 1)) {
      ++under_way;
    }
    const size_t result = screen.find("[200-1 S1] result: loaded\r\n");
    if (under_way < 5 || result == std::string::npos) return false;
    const std::string last = screen.substr(screen.rfind('\r') + 1);
    return screen.rfind('\r') > result + 26 && last.find("loaded 1, failed 0 |") == 0 &&
           last.size() > 5 && last.compare(last.size() - 5, 5, " more") == 0;
  };
  const auto release = [&go] {
    const int fd = open(go.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, "go\n", 3), 3);
    close(fd);
  };
  const std::vector<std::string> command{"/bin/sh", "-c", script, "acting", "FWLOAD", "--each",
                                         image};
  const terminal_run run = run_on_terminal(emu_argv(dir.path + "/report", {}, devices, command),
                                           100, four_waiting, 40, release);
  EXPECT_EQ(run.status, 0) << run.screen;
  ASSERT_NE(run.resized_at, std::string::npos) << run.screen;
  EXPECT_GE(widest_stretch(run.screen.substr(0, run.resized_at)), 40u) << "drawn for 100";
  // The line drawn for 100 columns is blanked as far as the terminal shows
  // it; what is drawn then fits.
  EXPECT_LT(widest_stretch(run.screen.substr(run.resized_at), false), 40u) << run.screen;
  EXPECT_LE(widest_stretch(run.screen.substr(run.resized_at)), 40u) << run.screen;
  EXPECT_EQ(screen_lines(run.screen, 100, run.resized_at, 40), loaded_lines(5)) << run.screen;
}

// A serial with an SGR sequence and a bell, as --list and a run chosen by
// serial print it.
const char SERIAL[] = "\x1b[31mRED\x07";
const char SHOWN[] = "\\x1B[31mRED\\x07";

TEST(DeviceText, EscapedOnATerminalAsItIsThroughAPipe) {
  scratch_dir dir;
  const std::vector<std::string> device{std::string("2dff:1440,serial=") + SERIAL};
  const std::string listed = "2dff:1440 bus 200 device 001 port 200-1 serial ";
  const std::string described = "string desc 9 ";
  struct run_case {
    std::vector<std::string> words;
    std::string line;  // before the serial
  };
  for (const run_case &c : {run_case{{"FWLOAD", "--list"}, listed},
                            run_case{{"FWLOAD", "erase", SERIAL}, described}}) {
    SCOPED_TRACE(c.words[1]);
    const terminal_run on_terminal =
        run_on_terminal(emu_argv(dir.path + "/report", {}, device, c.words), 80);
    EXPECT_EQ(on_terminal.status, 0) << on_terminal.screen;
    EXPECT_NE(on_terminal.screen.find(c.line + SHOWN + "\r\n"), std::string::npos)
        << on_terminal.screen;
    EXPECT_EQ(on_terminal.screen.find('\x1b'), std::string::npos) << on_terminal.screen;
    EXPECT_EQ(on_terminal.screen.find('\x07'), std::string::npos) << on_terminal.screen;

    const run_result piped = run_program(dir.path, emu_argv(dir.path + "/report", {}, device, c.words));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, c.line.size() + strlen(SERIAL) + 1),
              c.line + SERIAL + "\n");
  }
}

}  // namespace
