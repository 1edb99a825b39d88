// What the core asks of Windows: threads, the output lock, clocks,
// positioned reads and the record file.
#include <windows.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"

struct worker {
  HANDLE thread;
  void (*body)(void *);
  void *context;
};

struct record_file {
  HANDLE file;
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

long long monotonic_ms() { return static_cast<long long>(GetTickCount64()); }

void utc_time_text(char (&text)[UTC_TIME_SIZE]) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
           now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

long long read_at(FILE *file, long long offset, unsigned char *bytes, size_t length) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  size_t got = 0;
  while (got < length) {
    // The C runtime opens files for synchronous use: a read with an offset
    // waits and reads there. It moves the file pointer too, which no one
    // reads: a shared image is read only so, each board at its own offset.
    OVERLAPPED at{};
    const auto position = static_cast<unsigned long long>(offset) + got;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    if (!ReadFile(handle, bytes + got, static_cast<DWORD>(length - got), &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return static_cast<long long>(got);
}

record_file *open_record_file(const char *path) {
  // Write access, not append-only: FlushFileBuffers needs GENERIC_WRITE.
  // Each record is written at the end of the file (append_record).
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto *record = static_cast<record_file *>(calloc(1, sizeof(record_file)));
  if (record == nullptr) {
    CloseHandle(file);
    return nullptr;
  }
  record->file = file;
  return record;
}

bool append_record(record_file *file, const char *text, size_t length) {
  // Both offset halves all ones: at the end of the file, whoever else
  // appends, as append-only access would write; one write per record.
  OVERLAPPED at_end{};
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD written = 0;
  if (!WriteFile(file->file, text, static_cast<DWORD>(length), &written, &at_end) ||
      written != length) {
    return false;
  }
  return FlushFileBuffers(file->file) != FALSE;
}

void close_record_file(record_file *file) {
  CloseHandle(file->file);
  free(file);
}
