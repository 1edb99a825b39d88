// SPDX-License-Identifier: MIT
#include "vbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "vevents.h"
#include "vhci.h"

namespace {

void signal_fd(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// What the schedule acts on: plug-ins called in, and departures.
size_t schedule_marks(const std::vector<vdevice> &devices) {
  size_t marks = 0;
  for (const vdevice &d : devices) marks += (d.plug_now ? 1 : 0) + (d.gone ? 2 : 0);
  return marks;
}

void serve_device(bus_state &bus, vdevice &d, int sock) {
  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {bus.stop, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    vrequest q = read_vrequest(sock);
    const std::lock_guard<std::mutex> held(bus.lock);
    if (bus.stopping) return;
    const size_t marks = schedule_marks(bus.devices);
    const double now = bus_time(bus);
    const served s = answer_vrequest(d, q, now);
    if (!s.ok) {
      // The kernel hung up: the port is gone, and so is the device.
      unplug_vdevice(d, now);
      close(d.sock);
      d.sock = -1;
    }
    after_serving(bus.devices, d, s, now);
    // A leaving board's end is judged by the schedule, which would
    // otherwise sleep through it.
    if (!s.ok || d.desc.leaves_after_end || schedule_marks(bus.devices) != marks) {
      signal_fd(bus.wake);
    }
    if (!s.ok) return;
  }
}

}  // namespace

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double bus_time(const bus_state &bus) {
  return bus.started ? now_seconds() - bus.start : 0;
}

bool open_bus(bus_state &bus) {
  bus.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bus.stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bus.servers.resize(bus.devices.size());
  return bus.wake >= 0 && bus.stop >= 0;
}

void start_servers(bus_state &bus) {
  for (size_t i = 0; i < bus.devices.size(); ++i) {
    vdevice &d = bus.devices[i];
    if (d.sock < 0 || bus.servers[i].joinable()) continue;
    bus.servers[i] = std::thread(serve_device, std::ref(bus), std::ref(d), d.sock);
  }
}

void stop_bus(bus_state &bus) {
  {
    const std::lock_guard<std::mutex> held(bus.lock);
    bus.stopping = true;
    if (bus.stop >= 0) signal_fd(bus.stop);
    // A server in the middle of reading a request gets the end of the
    // socket when its port goes.
    for (vdevice &d : bus.devices) {
      if (d.port >= 0 && !d.gone) vhci_detach(d.port);
    }
  }
  for (std::thread &t : bus.servers) {
    if (t.joinable()) t.join();
  }
  for (vdevice &d : bus.devices) {
    if (d.holder >= 0) close(d.holder);
    if (d.sock >= 0) close(d.sock);
    d.holder = -1;
    d.sock = -1;
  }
  for (int *fd : {&bus.wake, &bus.stop}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}
