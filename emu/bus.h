// SPDX-License-Identifier: MIT
// The emulated bus and the state of each bootloader on it. The umockdev
// worker thread (answering the command's usbfs requests) and the main thread
// (plugging, unplugging, waking the host) share it under `lock`.
#ifndef FWLOAD_EMU_BUS_H
#define FWLOAD_EMU_BUS_H

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "device_desc.h"
#include "dialogue.h"
#include "topology.h"

constexpr int64_t NEVER = INT64_MAX;

// A request the host submitted and has not reaped yet. It is pending until
// `ready_at`, then completed.
struct pending_urb {
  UMockdevIoctlClient *client;  // owned reference: whose request it is
  UMockdevIoctlData *urb;     // owned reference
  UMockdevIoctlData *buffer;  // owned reference, or null
  int64_t ready_at;           // monotonic microseconds; NEVER: hangs
  int status;                 // as usbfs reports it: 0 or -errno
  int actual;                 // bytes taken by completion (or so far)
  int message;                // its transcript entry, or -1 (control)
  int64_t wire_start;         // timing: when its bytes began to move
};

// A blocking REAPURB waiting for one of its program's requests.
struct waiting_reap {
  UMockdevIoctlClient *client;  // owned reference
  UMockdevIoctlData *slot;      // owned reference: where the urb goes
};

struct emu_bus;

struct emu_device {
  emu_bus *bus;
  device_desc desc;
  int number;       // 1-based, in the order given: the report's n
  int entry = 0;    // the --device it comes from (its own number first)
  int plug_in = 1;  // which plug-in of that description it is
  bool application = false;  // came back after the end command: no bootloader
  int64_t leave_at = NEVER;  // leave-after-end: when it goes
  int address = 0;  // while plugged: given by the bus at the plug-in
  std::string devnode;
  std::string syspath;
  UMockdevIoctlBase *handler = nullptr;
  int node_fd = -1;    // our end of the FIFO standing in for the node
  bool ready = false;  // the node polls writable: a result awaits reaping
  bool plugged = false;
  bool gone = false;         // unplugged: requests fail with ENODEV
  bool removal_due = false;  // gone, but still in the testbed
  double plugged_at = -1;    // bus seconds
  double unplugged_at = -1;
  int open_attempts = 0;  // including those the node refused
  int opens = 0;
  int claims = 0;            // claims of interface 0, failed ones included
  int unclaimed_writes = 0;  // bulk submits that claimed it implicitly
  int refused = 0;  // submits the kernel would have refused
  // The open file that holds interface 0 (owned reference), or null.
  UMockdevIoctlClient *owner = nullptr;
  int64_t busy_until = 0;
  dialogue talk;
  std::vector<pending_urb> pending;
  std::vector<waiting_reap> reapers;
};

// A hub on the way to a device at a deeper port; it stays once plugged.
struct emu_hub {
  std::vector<int> port;
  int address;
};

struct emu_bus {
  std::mutex lock;
  std::condition_variable wake;
  // Elements never move: handlers hold pointers to them.
  std::deque<emu_device> devices;
  std::vector<emu_hub> hubs;
  address_book addresses;
  // The device whose handler still answers at each address's node: it
  // stays attached after the device left (a program that opened the node
  // just then gets ENODEV rather than a broken connection), until the
  // address is given again.
  emu_device *last_at[MAX_ADDRESS + 1] = {};
  int64_t start = 0;                // monotonic microseconds
  bool timing = false;
  UMockdevTestbed *testbed = nullptr;
  std::string root_dir;
};

int64_t now_micros();
double bus_seconds(const emu_bus &bus);

#endif
