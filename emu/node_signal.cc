// SPDX-License-Identifier: MIT
#include "node_signal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int make_signal_node(const std::string &path, unsigned mode) {
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // One page is the smallest pipe: a single byte then fills it.
  fcntl(fd, F_SETPIPE_SZ, 4096);
  set_node_ready(fd, false);
  if (chmod(path.c_str(), mode) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void set_node_ready(int fd, bool ready) {
  char buffer[4096] = {};
  if (ready) {
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  } else {
    while (write(fd, buffer, sizeof buffer) > 0) {
    }
  }
}
