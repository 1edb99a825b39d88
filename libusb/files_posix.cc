// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform.h"

struct record_file {
  int fd;
};

long long read_at(FILE *file, long long offset, unsigned char *bytes, size_t length) {
  const int fd = fileno(file);
  size_t got = 0;
  // A regular file delivers all but at its end; anything else may deliver
  // less, and the block is still the next 2048 bytes of the file.
  while (got < length) {
    const ssize_t n = pread(fd, bytes + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long long>(got);
}

record_file *open_record_file(const char *path) {
  // O_APPEND: each write lands whole at the end, whoever else appends.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  auto *file = static_cast<record_file *>(calloc(1, sizeof(record_file)));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

bool append_record(record_file *file, const char *text, size_t length) {
  ssize_t n;
  do {
    n = write(file->fd, text, length);
  } while (n < 0 && errno == EINTR);
  // A record cut short would spoil the line; it is not continued in a
  // second write that another writer's record could come between.
  if (n != static_cast<ssize_t>(length)) return false;
  return fdatasync(file->fd) == 0 || errno == EINVAL;
}

void close_record_file(record_file *file) {
  close(file->fd);
  free(file);
}
