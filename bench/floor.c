// SPDX-License-Identifier: MIT
/* The least a client can do: the upload's 241 bulk writes and nothing else
 * (no arguments, no file, no messages). Its block is all zeros. */
#include <libusb.h>

static unsigned char block[2048];

static int put(libusb_device_handle *h, unsigned char *bytes, int length,
               unsigned timeout_ms) {
  int count = 0;
  libusb_bulk_transfer(h, 0x04, bytes, length, &count, timeout_ms);
  return count == length;
}

int main(void) {
  libusb_init(NULL);
  libusb_device_handle *h = libusb_open_device_with_vid_pid(NULL, 0x6666, 0x9843);
  if (h == NULL) return 1;
  libusb_claim_interface(h, 0);
  unsigned char erase = 0xE1, post = 0x00, end = 0xE0;
  if (!put(h, &erase, 1, 5000)) return 1;
  put(h, &post, 1, 10000);
  for (int n = 1; n <= 119; ++n) {
    unsigned char header[2] = {0xE4, (unsigned char)n};
    if (!put(h, header, 2, 1000) || !put(h, block, sizeof block, 1000)) return 1;
  }
  put(h, &end, 1, 10000);
  libusb_close(h);
  return 0;
}
