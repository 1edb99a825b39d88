// SPDX-License-Identifier: MIT
// fwload-winusb's own attempts: one more after a pause of a second, with
// the messages it has always printed.
#include <windows.h>

#include <cstdio>

#include "board.h"
#include "fwload.h"
#include "transport.h"

usb_link *open_with_retry(const board_filter &filter) {
  link_failure why = LINK_GONE;
  usb_link *link = open_usb(filter, &why);
  // Not retried: a device bound to another driver stays so.
  if (link == nullptr && why != LINK_NOT_WINUSB) {
    fprintf(stderr, "open usb failed, trying again\n");
    Sleep(OPEN_PAUSE_MS);
    link = open_usb(filter, &why);
    if (link == nullptr && why != LINK_NOT_WINUSB) {
      fprintf(stderr, "open usb failed\n");
      return nullptr;
    }
  }
  if (link == nullptr) fprintf(stderr, "winusb init failed\n");
  return link;
}

int find_with_retry(const board_filter &filter, int wanted, board *boards, int capacity) {
  bool listed = false;
  // The boards found are the run's own: one may be opened to read its
  // serial where its hub cannot tell.
  int found = list_allowed_boards(filter, boards, capacity, SERIALS_OPENING, &listed);
  if (!listed) fprintf(stderr, "get classdev failed\n");
  if (found >= wanted) return found;
  fprintf(stderr, "open usb failed, trying again\n");
  Sleep(OPEN_PAUSE_MS);
  found = list_allowed_boards(filter, boards, capacity, SERIALS_OPENING, &listed);
  if (!listed) fprintf(stderr, "get classdev failed\n");
  if (found < wanted) fprintf(stderr, "open usb failed\n");
  return found;
}
