// SPDX-License-Identifier: MIT
#include "usbfs.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "bus_events.h"
#include "bus_timing.h"
#include "interface_claim.h"
#include "plug_schedule.h"
#include "urb_queue.h"

namespace {

constexpr uint8_t BULK_OUT = 0x04;
constexpr uint8_t LANGID_EN_US[] = {0x09, 0x04};
constexpr uint8_t SERIAL_INDEX = 3;

struct transfer_result {
  int64_t ready_at;
  int status;
  int actual;
  int64_t wire_start;  // timing: when the bytes begin to move
  const event_trigger *held = nullptr;  // hold=: in flight until this
  std::vector<emu_device *> departs = {};   // leave once it is reaped
};

// A transfer of `bytes` that ends with `status`: at once, or after the
// wire time behind the device's earlier transfers.
transfer_result finished(emu_device &d, int bytes, bool control,
                         int status = 0) {
  const int64_t now = now_micros();
  if (!d.bus->timing) return {now, status, bytes, now};
  const int64_t start = std::max(now, d.busy_until);
  d.busy_until = start + transfer_micros(d.desc.speed, bytes, control);
  return {d.busy_until, status, bytes, start};
}

bool is_serial_request(const uint8_t *setup) {
  return setup[0] == 0x80 && setup[1] == 6 && setup[3] == 3 &&
         setup[2] == SERIAL_INDEX;
}

// The reply to a standard GET_DESCRIPTOR for a string; empty: stall.
std::vector<uint8_t> string_descriptor(const emu_device &d,
                                       const uint8_t *setup) {
  const int request_type = setup[0];
  const int request = setup[1];
  const int index = setup[2];
  const int type = setup[3];
  if (request_type != 0x80 || request != 6 || type != 3) return {};
  if (index == 0) return {4, 3, LANGID_EN_US[0], LANGID_EN_US[1]};
  if (index != SERIAL_INDEX || !d.desc.has_serial || d.desc.serial_stall) {
    return {};
  }
  const std::vector<uint16_t> units = serial_units(d.desc.serial);
  std::vector<uint8_t> reply{static_cast<uint8_t>(2 + 2 * units.size()), 3};
  for (const uint16_t u : units) {
    reply.push_back(static_cast<uint8_t>(u & 0xFF));
    reply.push_back(static_cast<uint8_t>(u >> 8));
  }
  return reply;
}

transfer_result answer_control(emu_device &d, UMockdevIoctlData *buffer,
                               int length) {
  std::vector<uint8_t> reply;
  if (buffer != nullptr && length >= 8)
    reply = string_descriptor(d, buffer->data);
  if (reply.empty()) return finished(d, 0, true, -EPIPE);
  const int wanted = buffer->data[6] | buffer->data[7] << 8;
  const int n = std::min({static_cast<int>(reply.size()), wanted, length - 8});
  umockdev_ioctl_data_update(buffer, 8, reply.data(), n);
  transfer_result result = finished(d, n, true);
  if (is_serial_request(buffer->data)) {
    result.departs = on_event(d, {EVENT_SERIAL, MSG_OTHER, 0});
  }
  return result;
}

// The bytes a stall or hang lets through before it: N, at most the message.
int taken_before(const fault_desc &fault, int length) {
  return std::min(std::max(fault.take, 0), length);
}

// One message of the dialogue arriving on bulk OUT 0x04.
transfer_result take_message(emu_device &d, const uint8_t *bytes, int length) {
  message_record m{};
  m.arrived = bus_seconds(*d.bus);
  m.kind = classify_message(d.talk, bytes, length, m.block);
  m.bytes.assign(bytes, bytes + length);
  m.taken = length;
  m.outcome = "ok";
  transfer_result result{};
  // Counted as it arrives, before any fault of its own plays.
  std::vector<emu_device *> leaving;
  if (m.kind != MSG_OTHER) leaving = on_event(d, {EVENT_MESSAGE, m.kind, m.block});
  const fault_desc *fault = find_fault(d.desc, m.kind, m.block);
  if (fault == nullptr) {
    result = finished(d, length, false);
  } else {
    m.outcome = fault_kind_name(fault->kind);
    switch (fault->kind) {
      case FAULT_STALL:
        m.taken = taken_before(*fault, length);
        result = finished(d, m.taken, false, -EPIPE);
        break;
      case FAULT_SHORT:
        m.taken = fault->take < 0 ? length / 2 : std::min(fault->take, length);
        result = finished(d, m.taken, false);
        break;
      case FAULT_HANG:
        m.taken = taken_before(*fault, length);
        result = finished(d, m.taken, false);
        result.ready_at = NEVER;
        break;
      case FAULT_UNPLUG:
        m.taken = 0;
        result = {now_micros(), -ESHUTDOWN, 0, now_micros()};
        unplug_device(d);
        break;
    }
  }
  result.departs = leaving;
  const hold_desc *hold = find_hold(d.desc, m.kind, m.block);
  if (hold != nullptr && result.ready_at != NEVER && !d.gone &&
      !reached(hold->until, counts_for(d, hold->until))) {
    result.held = &hold->until;
  }
  if (m.kind == MSG_END && m.taken == 1 && d.desc.leaves_after_end) {
    // It restarts once the end command is through.
    const int64_t done = result.ready_at == NEVER ? now_micros() : result.ready_at;
    d.leave_at = done + static_cast<int64_t>(d.desc.leave_seconds * 1e6);
  }
  d.talk.messages.push_back(std::move(m));
  return result;
}

void submit_urb(emu_device &d, UMockdevIoctlClient *client,
                UMockdevIoctlData *arg) {
  UMockdevIoctlData *urb_data =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (urb_data == nullptr) {
    answer(*d.bus, client, -1, EFAULT);
    return;
  }
  auto *urb = reinterpret_cast<usbdevfs_urb *>(urb_data->data);
  const bool control =
      urb->type == USBDEVFS_URB_TYPE_CONTROL && (urb->endpoint & 0x7F) == 0;
  const bool bulk_out =
      urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == BULK_OUT;
  int refusal = 0;
  if (d.gone) {
    refusal = ENODEV;
  } else if (!control && (!bulk_out || d.application)) {
    // An application that came back has no such endpoint.
    refusal = ENOENT;
  } else if (bulk_out) {
    // usbfs claims the interface on the first use unless another holds it.
    refusal = use_interface(d, client);
  }
  if (refusal != 0) {
    ++d.refused;
    umockdev_ioctl_data_unref(urb_data);
    answer(*d.bus, client, -1, refusal);
    return;
  }
  UMockdevIoctlData *buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(
        urb_data, offsetof(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
  }
  transfer_result result{};
  int message = -1;
  if (control) {
    result = answer_control(d, buffer, urb->buffer_length);
  } else {
    static const uint8_t nothing = 0;
    result = take_message(d, buffer != nullptr ? buffer->data : &nothing,
                          urb->buffer_length);
    message = static_cast<int>(d.talk.messages.size()) - 1;
  }
  g_object_ref(client);
  const bool held = result.held != nullptr;
  d.pending.push_back({client, urb_data, buffer, held ? NEVER : result.ready_at,
                       result.status, result.actual, message, result.wire_start,
                       result.held, result.ready_at, result.departs});
  answer(*d.bus, client, 0, 0);
  settle_requests(d);
  d.bus->wake.notify_all();
}

// The ioctls whose argument points to an interface number.
void interface_request(emu_device &d, UMockdevIoctlClient *client,
                       UMockdevIoctlData *arg, bool claim) {
  UMockdevIoctlData *number =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
  if (number == nullptr) {
    answer(*d.bus, client, -1, EFAULT);
    return;
  }
  unsigned interface = 0;
  memcpy(&interface, number->data, sizeof interface);
  umockdev_ioctl_data_unref(number);
  const int error = claim ? claim_interface(d, client, interface)
                          : release_interface(d, client, interface);
  std::vector<emu_device *> leaving;
  if (claim && interface == 0) leaving = on_event(d, {EVENT_CLAIM, MSG_OTHER, 0});
  answer(*d.bus, client, error != 0 ? -1 : 0, error);
  depart(*d.bus, leaving);
}

gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                  gpointer user) {
  emu_device &d = *static_cast<emu_device *>(user);
  std::lock_guard<std::mutex> hold(d.bus->lock);
  if (d.bus->closed) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  if (d.bus->step) {
    // Answered once the step is done, in the order asked.
    g_object_ref(client);
    d.bus->deferred.push_back({&d, client});
    return TRUE;
  }
  handle_request(d, client);
  return TRUE;
}

void on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *,
                  gpointer user) {
  emu_device &d = *static_cast<emu_device *>(user);
  std::lock_guard<std::mutex> hold(d.bus->lock);
  if (d.bus->closed) return;
  ++d.open_attempts;
  depart(*d.bus, on_event(d, {EVENT_OPEN, MSG_OTHER, 0}));
}

}  // namespace

void handle_request(emu_device &d, UMockdevIoctlClient *client) {
  // An open that the node refuses still connects; only an open that
  // succeeded goes on to make requests (libusb asks at once for the
  // capabilities).
  if (g_object_get_data(G_OBJECT(client), "fwload-emu-open") == nullptr) {
    g_object_set_data(G_OBJECT(client), "fwload-emu-open", client);
    ++d.opens;
  }
  forget_closed_files(d);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  switch (request) {
    case USBDEVFS_SUBMITURB:
      submit_urb(d, client, arg);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      reap_urb(d, client, arg, request == USBDEVFS_REAPURB);
      break;
    case USBDEVFS_DISCARDURB: {
      const int error = discard_urb(d, client, arg);
      answer(*d.bus, client, error != 0 ? -1 : 0, error);
      break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      interface_request(d, client, arg, request == USBDEVFS_CLAIMINTERFACE);
      break;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      answer(*d.bus, client, d.gone ? -1 : 0, d.gone ? ENODEV : 0);
      break;
    default:
      // Capabilities and the rest: an old kernel without them.
      answer(*d.bus, client, -1, ENOTTY);
      break;
  }
}

void make_usbfs_handler(emu_device &device) {
  device.handler = umockdev_ioctl_base_new();
  g_signal_connect(device.handler, "handle-ioctl", G_CALLBACK(on_ioctl),
                   &device);
  g_signal_connect(device.handler, "client-connected", G_CALLBACK(on_connected),
                   &device);
}

void forget_closed_files(emu_device &device) {
  // umockdev tells no one when a program closes the node, but the
  // connection it stands on reads as closed soon after.
  std::vector<UMockdevIoctlClient *> closed;
  const auto check = [&closed](UMockdevIoctlClient *c) {
    if (c != nullptr && !umockdev_ioctl_client_get_connected(c) &&
        std::find(closed.begin(), closed.end(), c) == closed.end()) {
      closed.push_back(c);
    }
  };
  check(device.owner);
  for (const pending_urb &p : device.pending) check(p.client);
  for (const waiting_reap &w : device.reapers) check(w.client);
  for (UMockdevIoctlClient *c : closed) {
    // References keep `c` alive until the last of them goes.
    g_object_ref(c);
    forget_client(device, c);
    release_all(device, c);
    g_object_unref(c);
  }
}

void unplug_device(emu_device &device) {
  if (device.gone) return;
  device.gone = true;
  device.removal_due = true;
  device.unplugged_at = bus_seconds(*device.bus);
  // What is in flight dies with the device; what has completed stays
  // reapable with its real result, as usbfs keeps it.
  const int64_t now = now_micros();
  for (pending_urb &p : device.pending) {
    if (p.ready_at <= now) continue;
    p.ready_at = now;
    p.status = -ESHUTDOWN;
    p.held_until = nullptr;
  }
  follow_departure(*device.bus, device);
  settle_requests(device);
  depart(*device.bus, on_event(device, {EVENT_GONE, MSG_OTHER, 0}));
  device.bus->wake.notify_all();
}
