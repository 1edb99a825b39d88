// SPDX-License-Identifier: MIT
// The POSIX record file: a cut append leaves nothing behind, a record never
// starts within another's line, the path is followed when the log is
// rotated, a FIFO with no reader is refused at once, and the records of
// threads and processes sharing the file never mix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "temp_dir.h"

namespace {

class RecordFile : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    path_ = dir_.path + "/log.jsonl";
  }

  static std::string text_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static bool append(record_file *file, const std::string &text) {
    return append_record(file, text.data(), text.size());
  }

  temp_dir dir_;
  std::string path_;
};

TEST_F(RecordFile, ACutAppendIsTakenBack) {
  put(path_, "{\"a\":1}\n");
  record_file *file = open_record_file(path_.c_str());
  ASSERT_NE(file, nullptr);
  // A full disk, as a file size limit gives it: the write is cut short.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit small{12, saved.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const bool written = append(file, "{\"b\":2222222222}\n");
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(written);
  EXPECT_EQ(text_of(path_), "{\"a\":1}\n");
  EXPECT_TRUE(append(file, "{\"c\":3}\n"));
  EXPECT_EQ(text_of(path_), "{\"a\":1}\n{\"c\":3}\n");
  close_record_file(file);
}

TEST_F(RecordFile, ARecordNeverStartsWithinAnotherLine) {
  // What an older writer cut short left.
  put(path_, "{\"a\":1}\n{\"b\":");
  record_file *file = open_record_file(path_.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(append(file, "{\"c\":3}\n"));
  EXPECT_TRUE(append(file, "{\"d\":4}\n"));
  EXPECT_EQ(text_of(path_), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n");
  close_record_file(file);
}

TEST_F(RecordFile, FollowsThePathWhenTheLogIsRotated) {
  record_file *file = open_record_file(path_.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(append(file, "1\n"));
  // Renamed away and a new file made there, as logrotate does.
  std::filesystem::rename(path_, path_ + ".1");
  put(path_, "");
  EXPECT_TRUE(append(file, "2\n"));
  // Renamed away with nothing made there: the record file makes it.
  std::filesystem::rename(path_, path_ + ".2");
  EXPECT_TRUE(append(file, "3\n"));
  // Removed.
  std::filesystem::remove(path_);
  EXPECT_TRUE(append(file, "4\n"));
  close_record_file(file);
  EXPECT_EQ(text_of(path_ + ".1"), "1\n");
  EXPECT_EQ(text_of(path_ + ".2"), "2\n");
  EXPECT_EQ(text_of(path_), "4\n");
}

TEST_F(RecordFile, AFifoIsALogOnlyWhileItHasAReader) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  EXPECT_EQ(open_record_file(path_.c_str()), nullptr);
  const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  record_file *file = open_record_file(path_.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(append(file, "1\n"));
  char got[8] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 2);
  EXPECT_STREQ(got, "1\n");
  close(reader);
  // The reader gone: the record fails, the run goes on.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(append(file, "2\n"));
  close_record_file(file);
}

// Records longer than a pipe's atomic write, from threads of several
// processes at once: every line is one record whole.
TEST_F(RecordFile, ThreadsAndProcessesNeverMix) {
  constexpr int PROCESSES = 3;
  constexpr int THREADS = 3;
  constexpr int RECORDS = 100;
  const auto record_of = [](int process, int thread, int n) {
    return std::to_string(process) + "." + std::to_string(thread) + "." + std::to_string(n) +
           std::string(static_cast<size_t>(n * 53 % 5000), static_cast<char>('a' + thread)) + "\n";
  };
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      record_file *file = open_record_file(path_.c_str());
      std::vector<std::thread> threads;
      bool ok = file != nullptr;
      for (int t = 0; t < THREADS && ok; ++t) {
        threads.emplace_back([&, t] {
          for (int n = 0; n < RECORDS; ++n) append(file, record_of(p, t, n));
        });
      }
      for (std::thread &t : threads) t.join();
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> expected;
  for (int p = 0; p < PROCESSES; ++p) {
    for (int t = 0; t < THREADS; ++t) {
      for (int n = 0; n < RECORDS; ++n) expected.insert(record_of(p, t, n));
    }
  }
  std::set<std::string> found;
  std::istringstream in(text_of(path_));
  std::string line;
  while (std::getline(in, line)) found.insert(line + "\n");
  EXPECT_EQ(found, expected);
}

}  // namespace
