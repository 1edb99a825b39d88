// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service.h"

namespace {

bool write_all(int fd, const char *text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool replace_file(const char *path, const char *text, size_t length) {
  // Beside the file: a rename within one file system is atomic. A leading
  // dot keeps the textfile collector from reading it half-written.
  std::string temporary(path);
  const size_t slash = temporary.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  temporary.insert(name, ".");
  temporary += ".XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return false;
  // Readable by the exporter, whoever it runs as.
  bool written = fchmod(fd, 0644) == 0 && write_all(fd, text, length) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  written = written && rename(temporary.c_str(), path) == 0;
  if (!written) unlink(temporary.c_str());
  return written;
}
