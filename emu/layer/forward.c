/* SPDX-License-Identifier: MIT */
/* An ioctl on an emulated node, answered by the emulator: the exchange of
 * umockdev's preload with its ioctl handler (umockdev 0.17), in words of
 * three unsigned longs. Signals stay as the caller has them: a signal
 * interrupts a call and the exchange goes on; one that ends the program
 * ends it there. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "layer.h"
#include "libc_calls.h"

enum {
  REQUEST_IOCTL = 1,
  RESULT = 2,
  DONE = 3,
  RUN = 4,
  READ_MEMORY = 5,
  WRITE_MEMORY = 6,
  ABORT = 0xff,
};
/* umockdev's "not handled": the real ioctl decides. */
static const long UNHANDLED = -100;

static void broken(const char *what) {
  fprintf(stderr, "fwload-emu preload layer: ioctl exchange with the emulator: %s\n", what);
  abort();
}

static void send_all(int sock, const void *bytes, size_t length) {
  const char *at = bytes;
  while (length > 0) {
    const ssize_t sent = libc_send(sock, at, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) broken(errno == EFAULT ? "the emulator read outside the argument" : strerror(errno));
    at += sent;
    length -= (size_t)sent;
  }
}

static void receive_all(int sock, void *bytes, size_t length) {
  char *at = bytes;
  while (length > 0) {
    const ssize_t got = libc_recv(sock, at, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) broken("the emulator closed the connection");
    if (got < 0) broken(errno == EFAULT ? "the emulator wrote outside the argument" : strerror(errno));
    at += got;
    length -= (size_t)got;
  }
}

static void send_words(int sock, unsigned long a, unsigned long b, unsigned long c) {
  const unsigned long words[3] = {a, b, c};
  send_all(sock, words, sizeof words);
}

int layer_forward_ioctl(struct layer_fd *entry, int fd, unsigned long request, void *arg) {
  pthread_mutex_lock(&entry->exchange);
  const int sock = entry->sock;
  /* As umockdev sends it: the request as an unsigned int. */
  send_words(sock, REQUEST_IOCTL, (unsigned int)request, (unsigned long)arg);
  for (;;) {
    unsigned long words[3];
    receive_all(sock, words, sizeof words);
    switch (words[0]) {
      case DONE: {
        pthread_mutex_unlock(&entry->exchange);
        const long result = (long)words[1];
        if (result == UNHANDLED) return libc_ioctl(fd, request, arg);
        errno = (int)words[2];
        return (int)result;
      }
      case RUN: {
        const int result = libc_ioctl(fd, request, arg);
        send_words(sock, RESULT, (unsigned long)(long)result, (unsigned long)errno);
        break;
      }
      case READ_MEMORY:
        send_all(sock, (const void *)words[1], words[2]);
        break;
      case WRITE_MEMORY:
        receive_all(sock, (void *)words[1], words[2]);
        break;
      case ABORT:
        broken("the emulator asked the program to abort");
        break;
      default:
        broken("an unknown word");
        break;
    }
  }
}
