// SPDX-License-Identifier: MIT
#include "wire.h"

#include <cstring>

namespace {

uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void put_basic(uint8_t *header, uint32_t command, uint32_t seqnum) {
  memset(header, 0, USBIP_HEADER_BYTES);
  put32(header, command);
  put32(header + 4, seqnum);
}

}  // namespace

usbip_request decode_request(const uint8_t *header) {
  usbip_request r{};
  r.command = get32(header);
  r.seqnum = get32(header + 4);
  r.direction = get32(header + 12);
  r.endpoint = get32(header + 16);
  if (r.command == USBIP_CMD_SUBMIT) {
    r.length = static_cast<int32_t>(get32(header + 24));
    memcpy(r.setup, header + 40, sizeof r.setup);
  } else if (r.command == USBIP_CMD_UNLINK) {
    r.unlink_seqnum = get32(header + 20);
  }
  return r;
}

void encode_ret_submit(uint8_t *header, uint32_t seqnum, int32_t status,
                       int32_t actual) {
  put_basic(header, USBIP_RET_SUBMIT, seqnum);
  put32(header + 20, static_cast<uint32_t>(status));
  put32(header + 24, static_cast<uint32_t>(actual));
}

void encode_ret_unlink(uint8_t *header, uint32_t seqnum, int32_t status) {
  put_basic(header, USBIP_RET_UNLINK, seqnum);
  put32(header + 20, static_cast<uint32_t>(status));
}
