/* SPDX-License-Identifier: MIT */
/* The functions the layer calls: the next library's (umockdev's wrappers)
 * and libc's own, which no preload's path trapping or signal blocking
 * stands in front of. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"

static void missing(const char *name) {
  static const char text[] = "fwload-emu preload layer: cannot find ";
  (void)!write(2, text, sizeof text - 1);
  (void)!write(2, name, strlen(name));
  (void)!write(2, "\n", 1);
  abort();
}

static void *libc_handle(void) {
  static void *libc;
  void *handle = __atomic_load_n(&libc, __ATOMIC_ACQUIRE);
  if (handle == NULL) {
    handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (handle == NULL) missing("libc.so.6");
    __atomic_store_n(&libc, handle, __ATOMIC_RELEASE);
  }
  return handle;
}

void *layer_symbol(struct layer_symbol *symbol) {
  void *fn = __atomic_load_n(&symbol->found, __ATOMIC_ACQUIRE);
  if (fn != NULL) return fn;
  fn = dlsym(symbol->in_libc ? libc_handle() : RTLD_NEXT, symbol->name);
  if (fn == NULL) missing(symbol->name);
  __atomic_store_n(&symbol->found, fn, __ATOMIC_RELEASE);
  return fn;
}
