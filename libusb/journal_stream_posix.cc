// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "service.h"

namespace {

// A decimal number up to `end` (a character that must follow it there).
bool read_number(const char **text, char end, unsigned long long *number) {
  const char *start = *text;
  if (*start < '0' || *start > '9') return false;
  char *stop = nullptr;
  errno = 0;
  *number = strtoull(start, &stop, 10);
  if (errno != 0 || *stop != end) return false;
  *text = stop + (end != '\0' ? 1 : 0);
  return true;
}

}  // namespace

bool stream_is_journal(int fd) {
  // "DEVICE:INODE" of the stream the journal connected, in decimal.
  const char *named = getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (named == nullptr || !read_number(&named, ':', &device) ||
      !read_number(&named, '\0', &inode)) {
    return false;
  }
  struct stat st {};
  return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}
