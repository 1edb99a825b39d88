// SPDX-License-Identifier: MIT
// The command as fwload-emu starts it: the signal state a shell would give
// it. Cases judge what happened; a time bound only ends a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// Starts the rest of its command line with SIGINT ignored and SIGHUP
// blocked, as a careless parent might (Python ignores SIGPIPE itself).
const std::vector<std::string> CARELESS_PARENT{
    "/usr/bin/python3", "-c",
    "import os, signal, sys\n"
    "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
    "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})\n"
    "os.execv(sys.argv[1], sys.argv[1:])\n"};

// Nothing the emulator inherited or set itself (GLib ignores SIGPIPE in
// it) passes to the command: a program killed by SIGPIPE outside is
// killed by it here. (grep itself: a shell would clear the mask.)
TEST(EmuCommand, StartsWithEveryDefaultActionAndNothingBlocked) {
  scratch_dir dir;
  std::vector<std::string> argv = CARELESS_PARENT;
  const std::vector<std::string> emu = emu_argv(
      dir.path + "/report", {}, {"2dff:1440"},
      {"/bin/grep", "^Sig\\(Ign\\|Blk\\)", "/proc/self/status"});
  argv.insert(argv.end(), emu.begin(), emu.end());
  const run_result r = run_program(dir.path, argv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "SigBlk:\t0000000000000000\n"
            "SigIgn:\t0000000000000000\n");
}

}  // namespace
