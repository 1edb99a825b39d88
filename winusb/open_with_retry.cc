// SPDX-License-Identifier: MIT
// fwload-winusb's own attempts: one more after a pause of a second, with
// the messages it has always printed.
#include <windows.h>

#include <cstdio>

#include "board.h"
#include "fwload.h"
#include "present_boards.h"
#include "transport.h"

usb_link *open_with_retry(const board_filter &filter) {
  winusb_board opened{};
  HANDLE file = open_usb(filter, &opened);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "open usb failed, trying again\n");
    Sleep(OPEN_PAUSE_MS);
    file = open_usb(filter, &opened);
  }
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "open usb failed\n");
    return nullptr;
  }
  // Not retried: a device bound to another driver stays so.
  usb_link *link = start_winusb(file, opened);
  if (link == nullptr) fprintf(stderr, "winusb init failed\n");
  return link;
}

int find_with_retry(const board_filter &filter, int wanted, board *boards, int capacity) {
  bool listed = false;
  int found = list_allowed_boards(filter, boards, capacity, true, &listed);
  if (!listed) fprintf(stderr, "get classdev failed\n");
  if (found >= wanted) return found;
  fprintf(stderr, "open usb failed, trying again\n");
  Sleep(OPEN_PAUSE_MS);
  found = list_allowed_boards(filter, boards, capacity, true, &listed);
  if (!listed) fprintf(stderr, "get classdev failed\n");
  if (found < wanted) fprintf(stderr, "open usb failed\n");
  return found;
}
