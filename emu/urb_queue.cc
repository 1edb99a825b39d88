// SPDX-License-Identifier: MIT
#include "urb_queue.h"

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bus_events.h"
#include "bus_timing.h"
#include "node_signal.h"

namespace {

void release(const pending_urb &p) {
  umockdev_ioctl_data_unref(p.urb);
  if (p.buffer != nullptr) umockdev_ioctl_data_unref(p.buffer);
  g_object_unref(p.client);
}

void release_reaper(const waiting_reap &w) {
  umockdev_ioctl_data_unref(w.slot);
  g_object_unref(w.client);
}

std::vector<pending_urb>::iterator first_done(emu_device &d,
                                              UMockdevIoctlClient *client,
                                              int64_t now) {
  return std::find_if(d.pending.begin(), d.pending.end(),
                      [now, client](const pending_urb &p) {
                        return p.client == client && p.ready_at <= now;
                      });
}

// Hands the finished request to the program through `slot` (where it
// wants the urb's address) and completes the reaping ioctl; then what
// waited for the program to have it leaves.
void deliver(emu_device &d, std::vector<pending_urb>::iterator done,
             UMockdevIoctlClient *client, UMockdevIoctlData *slot,
             const std::vector<emu_device *> &also_leaving) {
  const pending_urb p = *done;
  d.pending.erase(done);
  auto *urb = reinterpret_cast<usbdevfs_urb *>(p.urb->data);
  urb->status = p.status;
  urb->actual_length = p.actual;
  umockdev_ioctl_data_set_ptr(slot, 0, p.urb);
  answer(*d.bus, client, 0, 0);
  release(p);
  depart(*d.bus, p.departs);
  depart(*d.bus, also_leaving);
}

}  // namespace

void reap_urb(emu_device &d, UMockdevIoctlClient *client,
              UMockdevIoctlData *arg, bool blocking) {
  // Several programs may have the node open; each reaps only its own.
  UMockdevIoctlData *slot =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
  const std::vector<emu_device *> leaving =
      on_event(d, {EVENT_REAP, MSG_OTHER, 0});
  if (slot == nullptr) {
    answer(*d.bus, client, -1, EFAULT);
    depart(*d.bus, leaving);
    return;
  }
  const auto done = first_done(d, client, now_micros());
  if (done != d.pending.end()) {
    deliver(d, done, client, slot, leaving);
  } else if (d.gone || !blocking) {
    answer(*d.bus, client, -1, d.gone ? ENODEV : EAGAIN);
    depart(*d.bus, leaving);
  } else {
    // A reap that waits has nothing to race: what it sets off goes now,
    // and the wait ends with what that does to the requests.
    g_object_ref(client);
    d.reapers.push_back({client, slot});
    depart(*d.bus, leaving);
    return;
  }
  umockdev_ioctl_data_unref(slot);
  settle_requests(d);
}

int discard_urb(emu_device &d, UMockdevIoctlClient *client,
                UMockdevIoctlData *arg) {
  gulong address = 0;
  memcpy(&address, arg->data, sizeof address);
  const int64_t now = now_micros();
  for (pending_urb &p : d.pending) {
    if (p.client != client || p.urb->client_addr != address) continue;
    // Completed but not reaped: it keeps its real result.
    if (p.ready_at <= now) return EINVAL;
    if (p.held_until != nullptr && p.message >= 0) {
      // Held: taken, and cancelled as a hang is.
      d.talk.messages[static_cast<size_t>(p.message)].outcome = "cancelled";
      p.held_until = nullptr;
    } else if (p.ready_at != NEVER) {
      p.actual = bytes_moved(d.desc.speed, p.actual, now - p.wire_start);
      if (p.message >= 0) {
        message_record &m = d.talk.messages[static_cast<size_t>(p.message)];
        m.taken = p.actual;
        m.outcome = "cancelled";
      }
    }
    p.ready_at = now;
    p.status = -ENOENT;
    settle_requests(d);
    return 0;
  }
  return EINVAL;
}

void settle_requests(emu_device &d) {
  // During a step nothing is answered; its end settles every device.
  if (d.bus->step) return;
  const int64_t now = now_micros();
  for (size_t i = 0; i < d.reapers.size() && !d.bus->step;) {
    const waiting_reap w = d.reapers[i];
    const auto done = first_done(d, w.client, now);
    if (done == d.pending.end() && !d.gone) {
      ++i;
      continue;
    }
    d.reapers.erase(d.reapers.begin() + static_cast<std::ptrdiff_t>(i));
    if (done != d.pending.end()) {
      deliver(d, done, w.client, w.slot, {});
    } else {
      answer(*d.bus, w.client, -1, ENODEV);
    }
    release_reaper(w);
  }
  if (d.bus->step) return;
  // A device that has gone polls ready for good, as the kernel's node
  // reports the hang-up: the program's reap then learns of it (ENODEV)
  // instead of waiting out its timeouts.
  const bool ready =
      d.gone ||
      std::any_of(d.pending.begin(), d.pending.end(),
                  [now](const pending_urb &p) { return p.ready_at <= now; });
  if (ready != d.ready && d.node_fd >= 0) set_node_ready(d.node_fd, ready);
  d.ready = ready;
}

void forget_client(emu_device &d, UMockdevIoctlClient *client) {
  // What waited for the program to reap leaves all the same.
  std::vector<emu_device *> leaving;
  const auto theirs = std::stable_partition(
      d.pending.begin(), d.pending.end(),
      [client](const pending_urb &p) { return p.client != client; });
  for (auto p = theirs; p != d.pending.end(); ++p) {
    leaving.insert(leaving.end(), p->departs.begin(), p->departs.end());
    release(*p);
  }
  d.pending.erase(theirs, d.pending.end());
  const auto waits = std::stable_partition(
      d.reapers.begin(), d.reapers.end(),
      [client](const waiting_reap &w) { return w.client != client; });
  std::for_each(waits, d.reapers.end(), release_reaper);
  d.reapers.erase(waits, d.reapers.end());
  depart(*d.bus, leaving);
  settle_requests(d);
}

void drop_pending(emu_device &d) {
  std::for_each(d.pending.begin(), d.pending.end(), release);
  d.pending.clear();
  std::for_each(d.reapers.begin(), d.reapers.end(), release_reaper);
  d.reapers.clear();
}
