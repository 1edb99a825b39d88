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

// Set as each worker returns, taken by the wait: one that returns between
// a look at the workers and the wait still wakes it.
INIT_ONCE ended_once = INIT_ONCE_STATIC_INIT;
HANDLE ended_event = nullptr;

BOOL CALLBACK make_ended_event(PINIT_ONCE, PVOID, PVOID *) {
  ended_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return TRUE;
}

unsigned __stdcall thread_main(void *w) {
  auto *self = static_cast<worker *>(w);
  self->body(self->context);
  if (ended_event != nullptr) SetEvent(ended_event);
  return 0;
}

}  // namespace

worker *start_worker(void (*body)(void *), void *context) {
  // Made before the first thread, which then sees it.
  InitOnceExecuteOnce(&ended_once, make_ended_event, nullptr, nullptr);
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

void wait_for_a_worker_end(int ms) {
  InitOnceExecuteOnce(&ended_once, make_ended_event, nullptr, nullptr);
  if (ended_event == nullptr) {
    Sleep(static_cast<DWORD>(ms));
    return;
  }
  WaitForSingleObject(ended_event, static_cast<DWORD>(ms));
}

void lock_output() { AcquireSRWLockExclusive(&output_lock); }
void unlock_output() { ReleaseSRWLockExclusive(&output_lock); }
