// SPDX-License-Identifier: MIT
// The command under test, started in the emulated environment.
#ifndef FWLOAD_EMU_CHILD_H
#define FWLOAD_EMU_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

struct child_start {
  pid_t pid;       // -1 when it could not be started
  int exec_errno;  // why not
};

// Starts argv[0] (searched in PATH) with our environment and `extra`
// ("NAME=VALUE", in place of any NAME we have). Only the command's
// environment gets them: a thread of ours may be reading our own. With
// `unprivileged` the command loses the capabilities that let root open any
// file, so that a node of mode 000 refuses it as it would refuse a user.
// It has every signal's default action and an empty signal mask.
child_start start_command(char **argv, bool unprivileged,
                          const std::vector<std::string> &extra);

// Waits for the command; returns its exit status, or 128 + the signal that
// ended it.
int wait_command(pid_t pid);

#endif
