// SPDX-License-Identifier: MIT
/* The floor at the libusb seam: bench-floor's 241 bulk writes to each of
 * the first N boards of the device list, a thread per board, and nothing
 * else. Linked against the stand-in (usb_seam.c), its wall, CPU and memory
 * are what the instrument itself costs for N boards.
 *
 *   bench-seam-floor N */
#include <libusb.h>
#include <pthread.h>
#include <stdlib.h>

enum { MAX_THREADS = 256 };

static unsigned char block[2048];
static libusb_device **list;

static int put(libusb_device_handle *h, unsigned char *bytes, int length, unsigned timeout_ms) {
  int count = 0;
  libusb_bulk_transfer(h, 0x04, bytes, length, &count, timeout_ms);
  return count == length;
}

static void *flash(void *device) {
  libusb_device_handle *h = NULL;
  if (libusb_open(device, &h) != 0) return device;
  libusb_claim_interface(h, 0);
  unsigned char erase = 0xE1, post = 0x00, end = 0xE0;
  int ok = put(h, &erase, 1, 5000);
  put(h, &post, 1, 10000);
  for (int n = 1; ok && n <= 119; ++n) {
    unsigned char header[2] = {0xE4, (unsigned char)n};
    ok = put(h, header, 2, 1000) && put(h, block, sizeof block, 1000);
  }
  if (ok) put(h, &end, 1, 10000);
  libusb_close(h);
  return ok ? NULL : device;
}

int main(int argc, char **argv) {
  const long n = argc == 2 ? strtol(argv[1], NULL, 10) : 0;
  if (n < 1 || n > MAX_THREADS || libusb_init(NULL) != 0) return 2;
  if (libusb_get_device_list(NULL, &list) < n) return 1;
  pthread_t threads[MAX_THREADS];
  int failed = 0;
  for (long i = 0; i < n; ++i) {
    if (pthread_create(&threads[i], NULL, flash, list[i]) != 0) return 1;
  }
  for (long i = 0; i < n; ++i) {
    void *result = NULL;
    pthread_join(threads[i], &result);
    failed += result != NULL;
  }
  libusb_free_device_list(list, 1);
  return failed == 0 ? 0 : 1;
}
