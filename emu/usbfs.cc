#include "usbfs.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "bus_timing.h"
#include "node_signal.h"

namespace {

constexpr uint8_t BULK_OUT = 0x04;
constexpr uint8_t LANGID_EN_US[] = {0x09, 0x04};
constexpr uint8_t SERIAL_INDEX = 3;

struct transfer_result {
  int64_t ready_at;
  int status;
  int actual;
};

void release(const pending_urb &p) {
  umockdev_ioctl_data_unref(p.urb);
  if (p.buffer != nullptr) umockdev_ioctl_data_unref(p.buffer);
  g_object_unref(p.client);
}

// When the device has taken `bytes`: at once, or after the wire time.
int64_t finish_time(emu_device &d, int bytes, bool control) {
  const int64_t now = now_micros();
  if (!d.bus->timing) return now;
  const int64_t start = std::max(now, d.busy_until);
  d.busy_until = start + transfer_micros(d.desc.speed, bytes, control);
  return d.busy_until;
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
  if (reply.empty()) return {finish_time(d, 0, true), -EPIPE, 0};
  const int wanted = buffer->data[6] | buffer->data[7] << 8;
  const int n = std::min({static_cast<int>(reply.size()), wanted, length - 8});
  umockdev_ioctl_data_update(buffer, 8, reply.data(), n);
  return {finish_time(d, n, true), 0, n};
}

// One message of the dialogue arriving on bulk OUT 0x04.
transfer_result take_message(emu_device &d, const uint8_t *bytes, int length) {
  message_record m{};
  m.arrived = bus_seconds(*d.bus);
  m.kind = classify_message(d.talk, bytes, length, m.block);
  m.bytes.assign(bytes, bytes + length);
  m.taken = length;
  m.outcome = "ok";
  transfer_result result{0, 0, length};
  const fault_desc *fault = find_fault(d.desc, m.kind, m.block);
  if (fault == nullptr) {
    result.ready_at = finish_time(d, length, false);
  } else {
    m.outcome = fault_kind_name(fault->kind);
    switch (fault->kind) {
      case FAULT_STALL:
        m.taken = 0;
        result = {finish_time(d, 0, false), -EPIPE, 0};
        break;
      case FAULT_SHORT:
        m.taken = fault->take < 0 ? length / 2 : std::min(fault->take, length);
        result = {finish_time(d, m.taken, false), 0, m.taken};
        break;
      case FAULT_HANG:
        m.taken = 0;
        result = {NEVER, 0, 0};
        break;
      case FAULT_UNPLUG:
        m.taken = 0;
        result = {now_micros(), -ESHUTDOWN, 0};
        unplug_device(d);
        break;
    }
  }
  d.talk.messages.push_back(std::move(m));
  return result;
}

void submit_urb(emu_device &d, UMockdevIoctlClient *client,
                UMockdevIoctlData *arg) {
  UMockdevIoctlData *urb_data =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  if (urb_data == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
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
  } else if (!control && !bulk_out) {
    refusal = ENOENT;
  } else if (bulk_out && d.desc.busy) {
    // usbfs claims the interface on the first use; another driver has it.
    refusal = EBUSY;
  }
  if (refusal != 0) {
    ++d.refused;
    umockdev_ioctl_data_unref(urb_data);
    umockdev_ioctl_client_complete(client, -1, refusal);
    return;
  }
  UMockdevIoctlData *buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(
        urb_data, offsetof(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
  }
  transfer_result result{};
  if (control) {
    result = answer_control(d, buffer, urb->buffer_length);
  } else {
    static const uint8_t nothing = 0;
    result = take_message(d, buffer != nullptr ? buffer->data : &nothing,
                          urb->buffer_length);
  }
  g_object_ref(client);
  d.pending.push_back({client, urb_data, buffer, result.ready_at, result.status,
                       result.actual});
  refresh_ready(d);
  d.bus->wake.notify_all();
  umockdev_ioctl_client_complete(client, 0, 0);
}

void reap_urb(emu_device &d, UMockdevIoctlClient *client,
              UMockdevIoctlData *arg) {
  // Several programs may have the node open; each reaps only its own.
  const int64_t now = now_micros();
  auto done = std::find_if(d.pending.begin(), d.pending.end(),
                           [now, client](const pending_urb &p) {
                             return p.client == client && p.ready_at <= now;
                           });
  if (done == d.pending.end()) {
    const bool none_left =
        std::none_of(d.pending.begin(), d.pending.end(),
                     [client](const pending_urb &p) { return p.client == client; });
    refresh_ready(d);
    umockdev_ioctl_client_complete(client, -1,
                                   d.gone && none_left ? ENODEV : EAGAIN);
    return;
  }
  const pending_urb p = *done;
  d.pending.erase(done);
  auto *urb = reinterpret_cast<usbdevfs_urb *>(p.urb->data);
  urb->status = p.status;
  urb->actual_length = p.actual;
  UMockdevIoctlData *slot =
      umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
  umockdev_ioctl_data_set_ptr(slot, 0, p.urb);
  refresh_ready(d);
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(slot);
  release(p);
}

void discard_urb(emu_device &d, UMockdevIoctlClient *client,
                 UMockdevIoctlData *arg) {
  gulong address = 0;
  memcpy(&address, arg->data, sizeof address);
  for (pending_urb &p : d.pending) {
    if (p.client == client && p.urb->client_addr == address) {
      // The host gave up; the device keeps nothing more of this message.
      p.ready_at = now_micros();
      p.status = -ENOENT;
      p.actual = 0;
      refresh_ready(d);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                  gpointer user) {
  emu_device &d = *static_cast<emu_device *>(user);
  std::lock_guard<std::mutex> hold(d.bus->lock);
  // An open that the node refuses still connects; only an open that
  // succeeded goes on to make requests (libusb asks at once for the
  // capabilities).
  if (g_object_get_data(G_OBJECT(client), "fwload-emu-open") == nullptr) {
    g_object_set_data(G_OBJECT(client), "fwload-emu-open", client);
    ++d.opens;
  }
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_SUBMITURB:
      submit_urb(d, client, arg);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      reap_urb(d, client, arg);
      break;
    case USBDEVFS_DISCARDURB:
      discard_urb(d, client, arg);
      break;
    case USBDEVFS_CLAIMINTERFACE:
      ++d.claims;
      if (d.gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
      } else if (d.desc.busy) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      break;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, d.gone ? -1 : 0,
                                     d.gone ? ENODEV : 0);
      break;
    default:
      // Capabilities and the rest: an old kernel without them.
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      break;
  }
  return TRUE;
}

void on_connected(UMockdevIoctlBase *, UMockdevIoctlClient *, gpointer user) {
  emu_device &d = *static_cast<emu_device *>(user);
  std::lock_guard<std::mutex> hold(d.bus->lock);
  ++d.open_attempts;
}

// A program that closes the node or dies forgets its requests; left
// pending, they would keep the node ready for everyone else.
void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                 gpointer user) {
  emu_device &d = *static_cast<emu_device *>(user);
  std::lock_guard<std::mutex> hold(d.bus->lock);
  const auto theirs = std::stable_partition(
      d.pending.begin(), d.pending.end(),
      [client](const pending_urb &p) { return p.client != client; });
  std::for_each(theirs, d.pending.end(), release);
  d.pending.erase(theirs, d.pending.end());
  refresh_ready(d);
}

}  // namespace

void make_usbfs_handler(emu_device &device) {
  device.handler = umockdev_ioctl_base_new();
  g_signal_connect(device.handler, "handle-ioctl", G_CALLBACK(on_ioctl),
                   &device);
  g_signal_connect(device.handler, "client-connected", G_CALLBACK(on_connected),
                   &device);
  g_signal_connect(device.handler, "client-vanished", G_CALLBACK(on_vanished),
                   &device);
}

void refresh_ready(emu_device &device) {
  const int64_t now = now_micros();
  const bool ready =
      std::any_of(device.pending.begin(), device.pending.end(),
                  [now](const pending_urb &p) { return p.ready_at <= now; });
  if (ready != device.ready && device.node_fd >= 0) {
    set_node_ready(device.node_fd, ready);
  }
  device.ready = ready;
}

void drop_pending(emu_device &device) {
  std::for_each(device.pending.begin(), device.pending.end(), release);
  device.pending.clear();
}

void unplug_device(emu_device &device) {
  device.gone = true;
  device.removal_due = true;
  device.unplugged_at = bus_seconds(*device.bus);
  // Whatever was in flight dies with the device.
  const int64_t now = now_micros();
  for (pending_urb &p : device.pending) {
    p.ready_at = now;
    p.status = -ESHUTDOWN;
  }
  refresh_ready(device);
  device.bus->wake.notify_all();
}
