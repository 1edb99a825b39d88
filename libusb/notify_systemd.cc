// SPDX-License-Identifier: MIT
// The service manager's notification protocol, spoken directly as systemd
// documents it (sd_notify(3)): one datagram of "KEY=VALUE" lines to the
// AF_UNIX socket that $NOTIFY_SOCKET names, a leading '@' for the abstract
// namespace. The program so loads no libsystemd, nor the compression and
// crypto libraries that come with it, for a few bytes on a socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "service.h"

namespace {

// A whole decimal number above 0, else 0.
long long positive_number(const char *text) {
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char *end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  return errno == 0 && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

void notify_service(const char *state) {
  const char *name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return;
  sockaddr_un address{};
  const size_t length = strlen(name);
  if (length < 2 || length >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, name, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The manager learns who sent it from the credentials the kernel adds.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length +
                                           (name[0] == '/' ? 1 : 0));
  sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&address),
         size);
  close(fd);
}

long long watchdog_usec() {
  const long long usec = positive_number(getenv("WATCHDOG_USEC"));
  // Set for another process (the one that started this one): not ours.
  const char *pid = getenv("WATCHDOG_PID");
  if (pid != nullptr && positive_number(pid) != static_cast<long long>(getpid())) return 0;
  return usec;
}
