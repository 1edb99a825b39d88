// SPDX-License-Identifier: MIT
// The program's calls into SetupAPI and CfgMgr, one thread at a time, and
// none once the process is about to end at once.
//
// A station told twice to stop ends the process with std::_Exit while
// boards' threads may still be at work; on Windows that is ExitProcess,
// which ends the other threads wherever they are and then runs the DLLs'
// detach code, and the documentation warns that this deadlocks where an
// ended thread held a lock that detach code takes. SetupAPI and CfgMgr keep
// such locks, so no thread of the program may be inside them then.
#ifndef FWLOAD_WINUSB_SYSTEM_CALLS_H
#define FWLOAD_WINUSB_SYSTEM_CALLS_H

// Held around every call into SetupAPI or CfgMgr.
struct system_calls {
  system_calls();
  ~system_calls();
  system_calls(const system_calls &) = delete;
  system_calls &operator=(const system_calls &) = delete;

 private:
  bool held_;  // false in the thread that sealed them, which holds them
};

// From now on no other thread enters those calls; returns once none is
// inside. Called before the process may end at once, from the thread that
// will end it; again, it does nothing.
void seal_system_calls();

// Lets them in again (a later station in the same process); only from the
// thread that sealed them, else nothing.
void unseal_system_calls();

#endif
