// SPDX-License-Identifier: MIT
// Threads and the output lock of the Windows program.
#include <windows.h>
#include <process.h>

#include <cstdlib>

#include "platform.h"

struct worker {
  HANDLE thread;
  void (*body)(void *);
  void *context;
};

namespace {

SRWLOCK output_lock = SRWLOCK_INIT;

unsigned __stdcall thread_main(void *w) {
  auto *self = static_cast<worker *>(w);
  self->body(self->context);
  return 0;
}

}  // namespace

worker *start_worker(void (*body)(void *), void *context) {
  auto *w = static_cast<worker *>(calloc(1, sizeof(worker)));
  if (w == nullptr) return nullptr;
  w->body = body;
  w->context = context;
  // The C runtime's own start, as its functions (stdio) run in the thread.
  w->thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, thread_main, w, 0, nullptr));
  if (w->thread == nullptr) {
    free(w);
    return nullptr;
  }
  return w;
}

void join_worker(worker *w) {
  WaitForSingleObject(w->thread, INFINITE);
  CloseHandle(w->thread);
  free(w);
}

void lock_output() { AcquireSRWLockExclusive(&output_lock); }
void unlock_output() { ReleaseSRWLockExclusive(&output_lock); }
