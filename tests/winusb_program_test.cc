// SPDX-License-Identifier: MIT
// The fwload-winusb program built for this system: linked against the
// stand-in machine, whose device table is empty, it has no device to find.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(WinusbProgram, EraseWithoutDeviceRetriesOnceAndFails) {
  // Standard error only, through the pipe. The command is fixed at build
  // time; no outside text reaches the shell.
  // NOLINTNEXTLINE(cert-env33-c)
  FILE *p = popen("'" FWLOAD_WINUSB_EXE "' erase 2>&1 >/dev/null", "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) err.append(chunk, n);
  const int status = pclose(p);

  EXPECT_EQ(err, "open usb failed, trying again\nopen usb failed\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
