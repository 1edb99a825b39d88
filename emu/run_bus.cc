#include "run_bus.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child.h"
#include "testbed.h"
#include "urb_queue.h"
#include "usbfs.h"

namespace {

int64_t plug_time(const emu_bus &bus, const emu_device &d) {
  return bus.start + static_cast<int64_t>(d.desc.after_seconds * 1e6);
}

int64_t unplug_time(const emu_bus &bus, const emu_device &d) {
  if (d.desc.gone_seconds < 0) return NEVER;
  return bus.start + static_cast<int64_t>(d.desc.gone_seconds * 1e6);
}

// The next moment something is due, or NEVER.
int64_t next_due(const emu_bus &bus, int64_t now) {
  int64_t due = NEVER;
  for (const emu_device &d : bus.devices) {
    if (!d.plugged && !d.gone) due = std::min(due, plug_time(bus, d));
    if (d.plugged && !d.gone) due = std::min(due, unplug_time(bus, d));
    for (const pending_urb &p : d.pending) {
      if (p.ready_at > now) due = std::min(due, p.ready_at);
    }
  }
  return due;
}

}  // namespace

bus_outcome run_bus(emu_bus &bus, pid_t command) {
  bus_outcome outcome{0, false, 0};
  bool exited = false;
  std::thread waiter([&bus, &outcome, &exited, command] {
    const int status = wait_command(command);
    std::lock_guard<std::mutex> hold(bus.lock);
    outcome.command_status = status;
    outcome.ended = bus_seconds(bus);
    exited = true;
    bus.wake.notify_all();
  });

  std::unique_lock<std::mutex> hold(bus.lock);
  while (!exited) {
    const int64_t now = now_micros();
    emu_device *to_plug = nullptr;
    emu_device *to_remove = nullptr;
    for (emu_device &d : bus.devices) {
      if (!d.plugged && !d.gone && plug_time(bus, d) <= now) to_plug = &d;
      if (d.plugged && !d.gone && unplug_time(bus, d) <= now) {
        unplug_device(d);
      }
      if (d.removal_due) to_remove = &d;
      forget_closed_files(d);
      settle_requests(d);
    }
    if (to_plug != nullptr || to_remove != nullptr) {
      if (to_remove != nullptr) to_remove->removal_due = false;
      // The testbed calls must not run under the lock: the request
      // handlers take it.
      hold.unlock();
      if (to_remove != nullptr) remove_device(bus, *to_remove);
      std::string error;
      if (to_plug != nullptr && !plug_device(bus, *to_plug, error)) {
        fprintf(stderr, "fwload-emu: cannot plug in device %d: %s\n",
                to_plug->number, error.c_str());
        hold.lock();
        to_plug->gone = true;
        outcome.plug_failed = true;
        continue;
      }
      hold.lock();
      continue;
    }
    const int64_t due = next_due(bus, now);
    if (due == NEVER) {
      bus.wake.wait(hold);
    } else {
      bus.wake.wait_for(hold, std::chrono::microseconds(due - now));
    }
  }
  hold.unlock();
  waiter.join();
  return outcome;
}
