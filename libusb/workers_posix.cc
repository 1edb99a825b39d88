// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include "platform.h"

struct worker {
  pthread_t thread;
  void (*body)(void *);
  void *context;
};

namespace {

pthread_mutex_t output_lock = PTHREAD_MUTEX_INITIALIZER;

// A byte for each worker that has returned, for the thread that waits for
// them: poll's timeout runs on a clock that a change of the date leaves
// alone, on every system this program builds for.
int ended_pipe[2] = {-1, -1};
pthread_once_t ended_once = PTHREAD_ONCE_INIT;

void make_ended_pipe() {
  int fds[2];
  if (pipe(fds) != 0) return;
  for (const int fd : fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // A full pipe already wakes the waiter: a worker never blocks on it.
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ended_pipe[0] = fds[0];
  ended_pipe[1] = fds[1];
}

void *thread_main(void *w) {
  auto *self = static_cast<worker *>(w);
  self->body(self->context);
  const char ended = 0;
  if (ended_pipe[1] >= 0 && write(ended_pipe[1], &ended, 1) < 0) {
    // Full: the waiter has bytes to wake on already.
  }
  return nullptr;
}

}  // namespace

worker *start_worker(void (*body)(void *), void *context) {
  // Made before the first thread, which then sees it.
  pthread_once(&ended_once, make_ended_pipe);
  auto *w = static_cast<worker *>(calloc(1, sizeof(worker)));
  if (w == nullptr) return nullptr;
  w->body = body;
  w->context = context;
  if (pthread_create(&w->thread, nullptr, thread_main, w) != 0) {
    free(w);
    return nullptr;
  }
  return w;
}

void join_worker(worker *w) {
  pthread_join(w->thread, nullptr);
  free(w);
}

void wait_for_a_worker_end(int ms) {
  pthread_once(&ended_once, make_ended_pipe);
  pollfd ended{ended_pipe[0], POLLIN, 0};
  if (ended.fd < 0) {
    poll(nullptr, 0, ms);
    return;
  }
  if (poll(&ended, 1, ms) <= 0) return;
  char drained[64];
  while (read(ended.fd, drained, sizeof drained) > 0) {
  }
}

void lock_output() { pthread_mutex_lock(&output_lock); }
void unlock_output() { pthread_mutex_unlock(&output_lock); }
