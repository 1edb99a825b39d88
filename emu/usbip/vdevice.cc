// SPDX-License-Identifier: MIT
#include "vdevice.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "control.h"
#include "vhci.h"
#include "wire.h"

namespace {

constexpr uint32_t BULK_OUT_ENDPOINT = 4;

bool read_all(int fd, uint8_t *bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = read(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const uint8_t *bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool send_ret_submit(const vdevice &d, uint32_t seqnum, int status,
                     const std::vector<uint8_t> &in_data, int actual) {
  std::vector<uint8_t> reply(USBIP_HEADER_BYTES);
  encode_ret_submit(reply.data(), seqnum, status, actual);
  reply.insert(reply.end(), in_data.begin(), in_data.end());
  return write_all(d.sock, reply.data(), reply.size());
}

// One message of the dialogue on bulk OUT 0x04; the fault that applies
// decides the reply.
bool take_message(vdevice &d, uint32_t seqnum, std::vector<uint8_t> bytes,
                  double now) {
  message_record m{};
  m.arrived = now;
  m.kind = classify_message(d.talk, bytes.data(),
                            static_cast<int>(bytes.size()), m.block);
  const int length = static_cast<int>(bytes.size());
  m.bytes = std::move(bytes);
  m.taken = length;
  m.outcome = "ok";
  const fault_desc *fault = find_fault(d.desc, m.kind, m.block);
  int status = 0;
  bool answer = true;
  if (fault != nullptr) {
    m.outcome = fault_kind_name(fault->kind);
    switch (fault->kind) {
      case FAULT_STALL:
        m.taken = fault->take < 0 ? 0 : std::min(fault->take, length);
        status = -EPIPE;
        break;
      case FAULT_SHORT:
        m.taken = fault->take < 0 ? length / 2 : std::min(fault->take, length);
        break;
      case FAULT_HANG:
        // What crossed the wire before it stopped; RET_UNLINK carries no
        // count, so the host's cancel reports 0 whatever this is.
        m.taken = fault->take < 0 ? 0 : std::min(fault->take, length);
        d.hanging.push_back(seqnum);
        answer = false;
        break;
      case FAULT_UNPLUG:
        m.taken = 0;
        answer = false;
        break;
    }
  }
  const int taken = m.taken;
  const bool unplug = fault != nullptr && fault->kind == FAULT_UNPLUG;
  d.talk.messages.push_back(std::move(m));
  if (unplug) {
    // The kernel gives the transfer back when it tears the port down.
    unplug_vdevice(d, now);
    return true;
  }
  return !answer || send_ret_submit(d, seqnum, status, {}, taken);
}

bool answer_unlink(vdevice &d, const usbip_request &r) {
  const auto hung =
      std::find(d.hanging.begin(), d.hanging.end(), r.unlink_seqnum);
  int status = 0;  // already answered: nothing left to cancel
  if (hung != d.hanging.end()) {
    d.hanging.erase(hung);
    status = -ECONNRESET;
  }
  uint8_t reply[USBIP_HEADER_BYTES];
  encode_ret_unlink(reply, r.seqnum, status);
  return write_all(d.sock, reply, sizeof reply);
}

}  // namespace

bool plug_vdevice(vdevice &d, std::string &error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "cannot make a socket";
    return false;
  }
  d.port = vhci_attach(pair[1], static_cast<uint32_t>(d.number),
                       d.desc.speed, error);
  close(pair[1]);
  if (d.port < 0) {
    close(pair[0]);
    return false;
  }
  d.sock = pair[0];
  return true;
}

void unplug_vdevice(vdevice &d, double now) {
  if (d.gone) return;
  d.gone = true;
  d.ready = false;
  d.unplugged_at = now;
  d.hanging.clear();
  if (d.holder >= 0) close(d.holder);
  d.holder = -1;
  if (d.port >= 0) vhci_detach(d.port);
}

bool serve_request(vdevice &d, double now) {
  uint8_t header[USBIP_HEADER_BYTES];
  if (!read_all(d.sock, header, sizeof header)) return false;
  const usbip_request r = decode_request(header);
  if (r.command == USBIP_CMD_UNLINK) return answer_unlink(d, r);
  if (r.command != USBIP_CMD_SUBMIT || r.length < 0) return false;
  std::vector<uint8_t> out;
  if (r.direction == USBIP_DIR_OUT && r.length > 0) {
    out.resize(static_cast<size_t>(r.length));
    if (!read_all(d.sock, out.data(), out.size())) return false;
  }
  // After an unplug the port is going away; nothing more is answered.
  if (d.gone) return true;
  if (r.endpoint == 0) {
    const control_answer a = answer_control(d.desc, r.setup);
    const int actual = r.direction == USBIP_DIR_IN
                           ? static_cast<int>(std::min<size_t>(
                                 a.data.size(), static_cast<size_t>(r.length)))
                           : 0;
    std::vector<uint8_t> data(a.data.begin(), a.data.begin() + actual);
    return send_ret_submit(d, r.seqnum, a.stall ? -EPIPE : 0, data, actual);
  }
  if (r.endpoint == BULK_OUT_ENDPOINT && r.direction == USBIP_DIR_OUT) {
    return take_message(d, r.seqnum, std::move(out), now);
  }
  return send_ret_submit(d, r.seqnum, -EPIPE, {}, 0);
}
