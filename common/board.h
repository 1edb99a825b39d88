// A board: one bootloader on the bus, as the multi-board runs see it, and
// what each transport offers for finding and opening boards.
#ifndef FWLOAD_COMMON_BOARD_H
#define FWLOAD_COMMON_BOARD_H

#include "fwload.h"

// Text sizes, terminating zero included.
constexpr int PORT_PATH_SIZE = 128;
constexpr int BOARD_SERIAL_SIZE = 256;
constexpr int BOARD_KEY_SIZE = 256;

// Enough for every address of several buses; a run never holds more.
constexpr int MAX_BOARDS = 256;
constexpr int MAX_PORTS = 64;

struct board {
  usb_id id;
  char port[PORT_PATH_SIZE];       // where it sits, in the transport's form
  char serial[BOARD_SERIAL_SIZE];  // as read; empty when it could not be
  char key[BOARD_KEY_SIZE];        // the transport's own name, to open it by
};

// Which boards a run may touch. No ports: every port.
struct board_filter {
  const char *serial;  // null: any serial
  const char *const *ports;
  int port_count;
};

// Whether a board at `port` may be touched.
bool port_allowed(const board_filter &filter, const char *port);

// Defined by the transport.

// Whether `text` is a port path in the transport's form.
bool valid_port_path(const char *text);

// Every bootloader present on an allowed port, by `usb_ids` row in table
// order, with its serial as read; opens nothing for writing. Returns how
// many were stored (at most `capacity`).
int find_bootloaders(const board_filter &filter, board *boards, int capacity);

// The transport's open attempts, pauses and messages, applied to finding at
// least `wanted` bootloaders. Returns how many were found at the last
// attempt (fewer than `wanted` when the attempts ran out; the messages have
// been printed).
int find_with_retry(const board_filter &filter, int wanted, board *boards,
                    int capacity);

// Why open_board failed.
enum open_failure { OPEN_GONE, OPEN_DENIED };

// Opens the board found earlier with its own handle, interface 0 claimed;
// null when it cannot be opened.
usb_link *open_board(const board &which, open_failure *why);

// Fills in which board a link from open_with_retry is connected to.
void describe_link(usb_link *link, board *out);

#endif
