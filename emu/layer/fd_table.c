/* SPDX-License-Identifier: MIT */
/* The process's emulated descriptors, by number, under one lock that is
 * never held across a wait: a thread that opens, closes or uses a
 * descriptor never loses another thread's record, however many open at
 * once. */
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "layer.h"
#include "libc_calls.h"

/* Maps descriptor numbers to reference-counted records. The table holds one reference and
   layer_fd_take adds another, so a record removed or replaced during use lives until the last
   layer_fd_put. layer_fd_remove passes the table's own reference to its caller, who has to put it. */
static pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t umockdev_lock = PTHREAD_MUTEX_INITIALIZER;
static struct layer_fd **table;
static size_t table_size;

/* A child forked while another thread held a lock would never get it. */
static void before_fork(void) {
  /* Same order wherever both are held: umockdev_lock before table_lock, or two threads could
     deadlock. */
  pthread_mutex_lock(&umockdev_lock);
  pthread_mutex_lock(&table_lock);
}
static void after_fork(void) {
  pthread_mutex_unlock(&table_lock);
  pthread_mutex_unlock(&umockdev_lock);
}
__attribute__((constructor)) static void register_fork_handlers(void) {
  pthread_atfork(before_fork, after_fork, after_fork);
}

/* Caller holds table_lock, which guards refs. The last reference closes the socket. */
static void release(struct layer_fd *entry) {
  if (--entry->refs > 0) return;
  libc_close(entry->sock);
  pthread_mutex_destroy(&entry->exchange);
  free(entry);
}

int layer_fd_add(int fd, int sock) {
  struct layer_fd *entry = malloc(sizeof *entry);
  /* On failure sock is not closed and stays the caller's. */
  if (entry == NULL || fd < 0) {
    free(entry);
    errno = ENOMEM;
    return -1;
  }
  entry->sock = sock;
  entry->refs = 1;
  pthread_mutex_init(&entry->exchange, NULL);
  pthread_mutex_lock(&table_lock);
  const size_t index = (size_t)fd;
  if (index >= table_size) {
    /* Doubles from 64 until the index fits: descriptor 200 gives 256 slots. */
    size_t size = table_size != 0 ? table_size : 64;
    while (size <= index) size *= 2;
    struct layer_fd **grown = realloc(table, size * sizeof(struct layer_fd *));
    if (grown == NULL) {
      pthread_mutex_unlock(&table_lock);
      pthread_mutex_destroy(&entry->exchange);
      free(entry);
      errno = ENOMEM;
      return -1;
    }
    /* realloc leaves the new slots undefined, and NULL is what marks one as not emulated. */
    for (size_t i = table_size; i < size; ++i) grown[i] = NULL;
    table = grown;
    table_size = size;
  }
  /* The number was in use before; a thread still holding the old record keeps it alive. */
  struct layer_fd *stale = table[index];
  table[index] = entry;
  if (stale != NULL) release(stale);
  pthread_mutex_unlock(&table_lock);
  return 0;
}

struct layer_fd *layer_fd_take(int fd) {
  struct layer_fd *entry = NULL;
  pthread_mutex_lock(&table_lock);
  if (fd >= 0 && (size_t)fd < table_size) entry = table[fd];
  /* Counted under the same lock as the lookup, so a concurrent remove and put cannot free the
     record in between. */
  if (entry != NULL) ++entry->refs;
  pthread_mutex_unlock(&table_lock);
  return entry;
}

void layer_fd_put(struct layer_fd *entry) {
  pthread_mutex_lock(&table_lock);
  release(entry);
  pthread_mutex_unlock(&table_lock);
}

struct layer_fd *layer_fd_remove(int fd) {
  struct layer_fd *entry = NULL;
  pthread_mutex_lock(&table_lock);
  if (fd >= 0 && (size_t)fd < table_size) {
    entry = table[fd];
    table[fd] = NULL;
  }
  pthread_mutex_unlock(&table_lock);
  return entry;
}

void layer_umockdev_lock(void) { pthread_mutex_lock(&umockdev_lock); }
void layer_umockdev_unlock(void) { pthread_mutex_unlock(&umockdev_lock); }
