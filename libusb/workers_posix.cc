// SPDX-License-Identifier: MIT
#include <pthread.h>

#include <cstdlib>

#include "platform.h"

struct worker {
  pthread_t thread;
  void (*body)(void *);
  void *context;
};

namespace {

pthread_mutex_t output_lock = PTHREAD_MUTEX_INITIALIZER;

void *thread_main(void *w) {
  auto *self = static_cast<worker *>(w);
  self->body(self->context);
  return nullptr;
}

}  // namespace

worker *start_worker(void (*body)(void *), void *context) {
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

void lock_output() { pthread_mutex_lock(&output_lock); }
void unlock_output() { pthread_mutex_unlock(&output_lock); }
