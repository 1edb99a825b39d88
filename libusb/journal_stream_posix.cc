// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "service.h"

bool stream_is_journal(int fd) {
  // "DEVICE:INODE" of the stream the journal connected, in decimal.
  const char *named = getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char extra = 0;
  if (named == nullptr || sscanf(named, "%llu:%llu%c", &device, &inode, &extra) != 2) {
    return false;
  }
  struct stat st {};
  return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}
