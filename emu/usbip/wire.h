// SPDX-License-Identifier: MIT
// The USB/IP messages between the kernel's vhci-hcd and a device end, as
// they travel on the socket: a 48-byte header in network byte order, then
// the OUT data of a submit or the IN data of its reply.
#ifndef FWLOAD_USBIP_WIRE_H
#define FWLOAD_USBIP_WIRE_H

#include <cstdint>

constexpr int USBIP_HEADER_BYTES = 48;

enum usbip_command : uint32_t {
  USBIP_CMD_SUBMIT = 1,
  USBIP_CMD_UNLINK = 2,
  USBIP_RET_SUBMIT = 3,
  USBIP_RET_UNLINK = 4,
};

constexpr uint32_t USBIP_DIR_OUT = 0;
constexpr uint32_t USBIP_DIR_IN = 1;

// A command from the kernel.
struct usbip_request {
  uint32_t command;
  uint32_t seqnum;
  uint32_t direction;
  uint32_t endpoint;  // the number, without the direction bit
  int32_t length;     // CMD_SUBMIT: transfer buffer length
  uint32_t unlink_seqnum;  // CMD_UNLINK: the submit to cancel
  uint8_t setup[8];        // CMD_SUBMIT on endpoint 0
};

usbip_request decode_request(const uint8_t *header);

// RET_SUBMIT: status 0 or -errno, the bytes the transfer moved.
void encode_ret_submit(uint8_t *header, uint32_t seqnum, int32_t status,
                       int32_t actual);

// RET_UNLINK: seqnum is the CMD_UNLINK's; status -ECONNRESET when the
// submit was cancelled, 0 when it had completed already.
void encode_ret_unlink(uint8_t *header, uint32_t seqnum, int32_t status);

#endif
