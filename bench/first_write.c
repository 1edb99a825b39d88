// SPDX-License-Identifier: MIT
/* Preloaded into a client: notes when it submits its first bulk transfer to
 * endpoint 0x04 (monotonic nanoseconds) and how many it submits, and writes
 * both at exit to the file that bench-measure names, after the moment of
 * the exec that bench-measure noted in the same process. */
#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>

static long long first_ns = -1;
static unsigned submits;

int ioctl(int fd, unsigned long request, ...) {
  static int (*next)(int, unsigned long, ...);
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (request == USBDEVFS_SUBMITURB &&
      ((const struct usbdevfs_urb *)arg)->endpoint == 0x04) {
    if (submits++ == 0) {
      struct timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      first_ns = t.tv_sec * 1000000000LL + t.tv_nsec;
    }
  }
  /* POSIX form of a function pointer from dlsym, which ISO C lacks. */
  if (next == NULL) *(void **)&next = dlsym(RTLD_NEXT, "ioctl");
  return next(fd, request, arg);
}

__attribute__((destructor)) static void write_first(void) {
  const char *path = getenv("FWBENCH_OUT");
  if (path == NULL) return;
  FILE *out = fopen(path, "a");
  if (out == NULL) return;
  fprintf(out, "first_ns=%lld submits=%u\n", first_ns, submits);
  fclose(out);
}
