// SPDX-License-Identifier: MIT
// umockdev's testbed passes each uevent to every program's event socket:
// it connects, then sends, and aborts the whole emulator when the send
// fails. A program that ends between the two (right after the error an
// unplug caused, say) leaves a socket that refuses the datagram. The
// kernel's broadcast to a listener that has gone is no error, so neither is
// this: the emulator's own sendmsg() stands in front of libc's.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

using sendmsg_fn = ssize_t (*)(int, const msghdr *, int);

bool is_local_socket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

}  // namespace

extern "C" ssize_t sendmsg(int fd, const msghdr *message, int flags) {
  static const sendmsg_fn next =
      reinterpret_cast<sendmsg_fn>(dlsym(RTLD_NEXT, "sendmsg"));
  const ssize_t sent = next(fd, message, flags);
  if (sent >= 0 || errno != ECONNREFUSED || !is_local_socket(fd)) return sent;
  size_t length = 0;
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    length += message->msg_iov[i].iov_len;
  }
  return static_cast<ssize_t>(length);
}
