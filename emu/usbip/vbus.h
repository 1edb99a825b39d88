// SPDX-License-Identifier: MIT
// The bus that fwload-vbus's devices share, and each device's own server
// thread. A thread reads its socket's requests alone; it answers them, and
// counts what they set off, under the bus lock, which also guards the
// devices' records, bus time and the schedule (main's thread). So what
// one device's request sets off in another is ordered as on one loop,
// while the boards' reading goes on side by side.
#ifndef FWLOAD_USBIP_VBUS_H
#define FWLOAD_USBIP_VBUS_H

#include <mutex>
#include <thread>
#include <vector>

#include "vdevice.h"

struct bus_state {
  std::mutex lock;  // guards everything below but the threads themselves
  std::vector<vdevice> devices;  // never grows once the servers run
  double start = 0;  // bus time zero: when the command started
  bool started = false;
  bool stopping = false;  // the command has ended: nothing more is answered
  int wake = -1;  // eventfd: something the schedule acts on has happened
  int stop = -1;  // eventfd: readable once the servers are to end
  std::vector<std::thread> servers;  // by device, once it is plugged in
};

double now_seconds();

// Bus seconds now. The caller holds the lock.
double bus_time(const bus_state &bus);

// Makes the eventfds. False when it cannot.
bool open_bus(bus_state &bus);

// Starts a server for each device plugged in that has none yet. The caller
// holds the lock.
void start_servers(bus_state &bus);

// Ends the servers: nothing more is answered, the ports are detached, the
// threads joined, and the sockets and held interfaces closed.
void stop_bus(bus_state &bus);

#endif
