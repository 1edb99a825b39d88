// SPDX-License-Identifier: MIT
#include "vdevice.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "control.h"
#include "vhci.h"
#include "wire.h"

namespace {

// Plays the device end of a USB/IP stream: one end of a socket pair goes to vhci-hcd, and the
// kernel's requests arrive on the other. Reading a request and answering it are separate steps,
// because the read touches only the socket while the answer changes the device's record. A
// submit's reply goes out at once, waits in `held` for an event, or is left in `hanging` until an
// unlink; an unplug drops both lists. The `served` result tells the caller which event occurred
// and which submit is now settled, so that departures can follow the reply.
constexpr uint32_t BULK_OUT_ENDPOINT = 4;
constexpr uint8_t SET_CONFIGURATION = 9;

// A stream socket may hand over a request in pieces, so this loops until `count` bytes are in. End
// of stream and a read error both give false.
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
    // Without MSG_NOSIGNAL, a send after the kernel has closed its end would raise SIGPIPE and end
    // the process instead of returning an error.
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// `actual` is separate from the size of `in_data`: an OUT transfer that took 64 bytes reports 64
// but sends the header alone.
bool send_ret_submit(const vdevice &d, uint32_t seqnum, int status,
                     const std::vector<uint8_t> &in_data, int actual) {
  std::vector<uint8_t> reply(USBIP_HEADER_BYTES);
  encode_ret_submit(reply.data(), seqnum, status, actual);
  reply.insert(reply.end(), in_data.begin(), in_data.end());
  return write_all(d.sock, reply.data(), reply.size());
}

// One message of the dialogue on bulk OUT 0x04; the fault that applies
// decides the reply, and a hold when it goes.
bool take_message(vdevice &d, uint32_t seqnum, std::vector<uint8_t> bytes,
                  double now, served &what) {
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
        // Status stays 0, so the host sees a successful transfer with a low count: with no `take`
        // given, 65 bytes are reported as 32.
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
  // Copied out because `m` is moved into the transcript before the reply is built.
  const int taken = m.taken;
  const bool unplug = fault != nullptr && fault->kind == FAULT_UNPLUG;
  if (m.kind != MSG_OTHER) what.event = {EVENT_MESSAGE, m.kind, m.block};
  const hold_desc *hold = find_hold(d.desc, m.kind, m.block);
  d.talk.messages.push_back(std::move(m));
  if (unplug) {
    // The kernel gives the transfer back when it tears the port down.
    unplug_vdevice(d, now);
    return true;
  }
  // A hang or an unplug wins over a hold, since neither has a reply to keep. `until` points into
  // d.desc, and the index is that of the entry just pushed, so neither the holds nor earlier
  // transcript entries may move while the reply is held.
  if (answer && hold != nullptr) {
    // Whether its event has come already is the caller's to see.
    d.held.push_back({seqnum, status, taken, &hold->until, d.talk.messages.size() - 1});
    return true;
  }
  what.answered = answer;
  what.replied = answer;
  what.replied_seqnum = seqnum;
  return !answer || send_ret_submit(d, seqnum, status, {}, taken);
}

// Two sequence numbers are in play: if unlink 9 cancels hanging submit 7, the reply carries 9
// while `replied_seqnum` becomes 7, which releases departures waiting on that submit.
bool answer_unlink(vdevice &d, const usbip_request &r, served &what) {
  const auto hung =
      std::find(d.hanging.begin(), d.hanging.end(), r.unlink_seqnum);
  const auto held = std::find_if(d.held.begin(), d.held.end(),
                                 [&r](const vdevice::held_reply &h) {
                                   return h.seqnum == r.unlink_seqnum;
                                 });
  int status = 0;  // already answered: nothing left to cancel
  if (hung != d.hanging.end()) {
    d.hanging.erase(hung);
    status = -ECONNRESET;
  } else if (held != d.held.end()) {
    // Cancelled while held, as a hang is.
    d.talk.messages[held->message].outcome = "cancelled";
    d.held.erase(held);
    status = -ECONNRESET;
  }
  if (status != 0) {
    what.replied = true;
    what.replied_seqnum = r.unlink_seqnum;
  }
  uint8_t reply[USBIP_HEADER_BYTES];
  encode_ret_unlink(reply, r.seqnum, status);
  return write_all(d.sock, reply, sizeof reply);
}

}  // namespace

bool plug_vdevice(vdevice &d, std::string &error) { return plug_vdevice_at(d, -1, -1, error); }

bool plug_vdevice_at(vdevice &d, int port, int avoid, std::string &error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "cannot make a socket";
    return false;
  }
  // The kernel takes its own reference to the socket behind pair[1], so our descriptor for it is
  // closed whether or not the attach worked.
  d.port = vhci_attach_at(pair[1], static_cast<uint32_t>(d.number), d.desc.speed, port,
                          avoid, error);
  close(pair[1]);
  if (d.port < 0) {
    close(pair[0]);
    return false;
  }
  d.sock = pair[0];
  return true;
}

// Safe to repeat, as `gone` makes later calls return at once. `sock` stays open here because a
// server thread may be polling it; serve_one or stop_bus closes it.
void unplug_vdevice(vdevice &d, double now) {
  if (d.gone) return;
  d.gone = true;
  d.ready = false;
  d.unplugged_at = now;
  d.hanging.clear();
  d.held.clear();
  if (d.holder >= 0) close(d.holder);
  d.holder = -1;
  if (d.port >= 0) vhci_detach(d.port);
}

vrequest read_vrequest(int sock) {
  vrequest q;
  uint8_t header[USBIP_HEADER_BYTES];
  q.ok = read_all(sock, header, sizeof header);
  if (!q.ok) return q;
  q.r = decode_request(header);
  if (q.r.command == USBIP_CMD_UNLINK) return q;
  // An unknown command leaves no way to find the next header in the stream, so it counts as a
  // hang-up. A negative length is refused before the cast to size_t would make it enormous.
  q.ok = q.r.command == USBIP_CMD_SUBMIT && q.r.length >= 0;
  if (q.ok && q.r.direction == USBIP_DIR_OUT && q.r.length > 0) {
    q.out.resize(static_cast<size_t>(q.r.length));
    q.ok = read_all(sock, q.out.data(), q.out.size());
  }
  return q;
}

served answer_vrequest(vdevice &d, vrequest &q, double now) {
  served what;
  const usbip_request &r = q.r;
  what.ok = q.ok;
  what.seqnum = r.seqnum;
  if (!what.ok) return what;
  // Handled ahead of the `gone` check, so an unlink still gets its reply after an unplug; both
  // lists are empty by then and the status is 0.
  if (r.command == USBIP_CMD_UNLINK) {
    what.ok = answer_unlink(d, r, what);
    return what;
  }
  // After an unplug the port is going away; nothing more is answered.
  if (d.gone) return what;
  if (r.endpoint == 0) {
    const control_answer a = answer_control(d.desc, r.setup);
    // The host's length caps the data: 18 bytes available and 8 asked for give 8. The cast relies
    // on read_vrequest having refused negative lengths.
    const int actual = r.direction == USBIP_DIR_IN
                           ? static_cast<int>(std::min<size_t>(
                                 a.data.size(), static_cast<size_t>(r.length)))
                           : 0;
    std::vector<uint8_t> data(a.data.begin(), a.data.begin() + actual);
    // The kernel reads the serial itself while it enumerates, before it
    // sets the configuration: only the reads after that are the program's.
    if (a.serial && !a.stall && d.configured) what.event = {EVENT_SERIAL, MSG_OTHER, 0};
    if (r.setup[0] == 0x00 && r.setup[1] == SET_CONFIGURATION) d.configured = true;
    what.answered = true;
    what.replied = true;
    what.replied_seqnum = r.seqnum;
    what.ok = send_ret_submit(d, r.seqnum, a.stall ? -EPIPE : 0, data, actual);
    return what;
  }
  if (r.endpoint == BULK_OUT_ENDPOINT && r.direction == USBIP_DIR_OUT) {
    what.ok = take_message(d, r.seqnum, std::move(q.out), now, what);
    return what;
  }
  // Any other endpoint, and an IN on endpoint 4, is stalled without a transcript entry or an
  // event.
  what.ok = send_ret_submit(d, r.seqnum, -EPIPE, {}, 0);
  return what;
}

// The entry is copied before the erase destroys it. Later entries move down by one, so a caller
// walking the list must look at the same index again.
bool send_held(vdevice &d, size_t index) {
  const vdevice::held_reply h = d.held[index];
  d.held.erase(d.held.begin() + static_cast<std::ptrdiff_t>(index));
  return send_ret_submit(d, h.seqnum, h.status, {}, h.actual);
}

void drain_socket(const vdevice &d) {
  // What we sent and the kernel has not read yet: SIOCOUTQ of a local
  // stream socket counts it until the reader has taken it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int unread = 0;
  // The time limit matters because serve_one gets here with the bus lock held, which keeps the
  // other servers from answering. A closed socket or a failed ioctl ends the wait early.
  while (d.sock >= 0 && ioctl(d.sock, SIOCOUTQ, &unread) == 0 && unread > 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
