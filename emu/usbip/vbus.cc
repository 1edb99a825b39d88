// SPDX-License-Identifier: MIT
#include "vbus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

// Serves one request of `d`, whose socket `sock` polled readable.
void serve_one(bus_state &bus, vdevice &d, int sock) {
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
}

// Server `k` of `count`: devices k, k + count, ...
void serve_share(bus_state &bus, size_t k) {
  std::vector<pollfd> fds;
  std::vector<vdevice *> owners;
  for (;;) {
    fds.clear();
    owners.clear();
    {
      const std::lock_guard<std::mutex> held(bus.lock);
      if (bus.stopping) return;
      const size_t count = bus.servers.size();
      for (size_t i = k; i < bus.devices.size(); i += count) {
        vdevice &d = bus.devices[i];
        if (d.sock < 0 || !bus.listed[i]) continue;
        fds.push_back({d.sock, POLLIN, 0});
        owners.push_back(&d);
      }
    }
    fds.push_back({bus.server_wake[k], POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    uint64_t changes = 0;
    // A failed read of the nonblocking eventfd only makes the next poll short.
    if (fds.back().revents != 0 && read(bus.server_wake[k], &changes, sizeof changes) < 0) {
      changes = 0;
    }
    for (size_t i = 0; i < owners.size(); ++i) {
      if (fds[i].revents != 0) serve_one(bus, *owners[i], fds[i].fd);
    }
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

bool open_bus(bus_state &bus, size_t servers) {
  bus.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (bus.wake < 0) return false;
  bus.listed.assign(bus.devices.size(), false);
  if (servers < 1) servers = 1;
  for (size_t k = 0; k < servers; ++k) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return false;
    bus.server_wake.push_back(fd);
  }
  // Each server reads bus.servers.size() under the lock before it polls.
  const std::lock_guard<std::mutex> held(bus.lock);
  for (size_t k = 0; k < servers; ++k) bus.servers.emplace_back(serve_share, std::ref(bus), k);
  return true;
}

void start_servers(bus_state &bus) {
  for (size_t i = 0; i < bus.devices.size(); ++i) {
    if (bus.devices[i].sock < 0 || bus.listed[i]) continue;
    bus.listed[i] = true;
    signal_fd(bus.server_wake[i % bus.servers.size()]);
  }
}

void stop_bus(bus_state &bus) {
  {
    const std::lock_guard<std::mutex> held(bus.lock);
    bus.stopping = true;
    for (vdevice &d : bus.devices) {
      if (d.port >= 0 && !d.gone) vhci_detach(d.port);
      // A server in the middle of reading a request gets the socket's end.
      if (d.sock >= 0) shutdown(d.sock, SHUT_RDWR);
    }
    for (const int fd : bus.server_wake) signal_fd(fd);
  }
  for (std::thread &t : bus.servers) t.join();
  for (vdevice &d : bus.devices) {
    if (d.holder >= 0) close(d.holder);
    if (d.sock >= 0) close(d.sock);
    d.holder = -1;
    d.sock = -1;
  }
  if (bus.wake >= 0) close(bus.wake);
  bus.wake = -1;
  for (const int fd : bus.server_wake) close(fd);
  bus.server_wake.clear();
}
