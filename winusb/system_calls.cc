// SPDX-License-Identifier: MIT
#include "system_calls.h"

#include <windows.h>

#include <atomic>

namespace {

SRWLOCK calls = SRWLOCK_INIT;
// The thread that holds `calls` for good, sealed; 0 (no thread's ID) while
// they are open. Only that thread sets it back.
std::atomic<DWORD> sealer{0};

}  // namespace

// A thread that comes once they are sealed waits here, in no system DLL,
// until the process ends; the sealing thread itself goes on, holding them.
system_calls::system_calls() : held_(sealer.load() != GetCurrentThreadId()) {
  if (held_) AcquireSRWLockExclusive(&calls);
}

system_calls::~system_calls() {
  if (held_) ReleaseSRWLockExclusive(&calls);
}

void seal_system_calls() {
  if (sealer.load() == GetCurrentThreadId()) return;
  AcquireSRWLockExclusive(&calls);
  sealer.store(GetCurrentThreadId());
}

void unseal_system_calls() {
  if (sealer.load() != GetCurrentThreadId()) return;
  sealer.store(0);
  ReleaseSRWLockExclusive(&calls);
}
