// SPDX-License-Identifier: MIT
// umockdev's testbed passes each uevent to every program's event socket:
// it connects, then sends, and aborts the whole emulator when the send
// fails. A program that ends between the two (right after the error an
// unplug caused, say) leaves a socket that refuses the datagram. The
// kernel's broadcast to a listener that has gone is no error, so neither is
// this: the emulator's own sendmsg() stands in front of libc's.
//
// A listener whose queue is full (a loaded machine, many events at once)
// refuses the datagram for now: the event waits for room, as a busy reader
// gets all its events from udevd. Only a listener that takes nothing for
// long loses it, as the kernel drops a broadcast to a full socket.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

namespace {

using sendmsg_fn = ssize_t (*)(int, const msghdr *, int);

bool is_local_socket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

// Long enough for any reader that is only slow, on any machine.
constexpr int FULL_QUEUE_WAIT_MS = 30000;

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

extern "C" ssize_t sendmsg(int fd, const msghdr *message, int flags) {
  static const sendmsg_fn next =
      reinterpret_cast<sendmsg_fn>(dlsym(RTLD_NEXT, "sendmsg"));
  ssize_t sent = next(fd, message, flags);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && is_local_socket(fd)) {
    const long long until = now_ms() + FULL_QUEUE_WAIT_MS;
    do {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, 100);
      sent = next(fd, message, flags);
    } while (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
             now_ms() < until);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) errno = ECONNREFUSED;
  }
  if (sent >= 0 || errno != ECONNREFUSED || !is_local_socket(fd)) return sent;
  size_t length = 0;
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    length += message->msg_iov[i].iov_len;
  }
  return static_cast<ssize_t>(length);
}
