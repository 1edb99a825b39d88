// SPDX-License-Identifier: MIT
#include "dialogue.h"

namespace {

// Names a message from its bytes and the record before it, then walks the finished transcript to
// rebuild the image and judge the dialogue. Each message must be appended before the next is
// classified, since the last record decides what a zero byte or a full block means. The verdict
// rests on the stored kinds, blocks and taken counts.
constexpr uint8_t ERASE = 0xE1;
constexpr uint8_t ERASE_ALL = 0xE2;
constexpr uint8_t BLOCK_HEADER = 0xE4;
constexpr uint8_t END = 0xE0;

const message_record *last_message(const dialogue &d) {
  return d.messages.empty() ? nullptr : &d.messages.back();
}

std::string describe(const message_record &m) {
  std::string name = message_kind_name(m.kind);
  if (m.kind == MSG_HEADER || m.kind == MSG_DATA) {
    name += std::to_string(m.block);
  }
  if (m.kind == MSG_OTHER) name += "(" + std::to_string(m.bytes.size()) + ")";
  return name;
}

}  // namespace

message_kind classify_message(const dialogue &d, const uint8_t *bytes,
                              int length, int &block) {
  block = 0;
  const message_record *last = last_message(d);
  if (length == 1 && (bytes[0] == ERASE || bytes[0] == ERASE_ALL)) {
    return MSG_ERASE;
  }
  // Only directly after an erase; a second 0x00 in a row is MSG_OTHER.
  if (length == 1 && bytes[0] == 0x00 && last != nullptr &&
      last->kind == MSG_ERASE) {
    return MSG_POST_ERASE;
  }
  if (length == 1 && bytes[0] == END) return MSG_END;
  if (length == 2 && bytes[0] == BLOCK_HEADER) {
    block = bytes[1];
    return MSG_HEADER;
  }
  // Data carries no number of its own, so it takes the header's. A refused header still counts
  // here, as `taken` is not looked at.
  if (length == BLOCK_BYTES && last != nullptr && last->kind == MSG_HEADER) {
    block = last->block;
    return MSG_DATA;
  }
  return MSG_OTHER;
}

std::vector<uint8_t> received_image(const dialogue &d) {
  std::vector<uint8_t> image;
  for (const message_record &m : d.messages) {
    if (m.kind == MSG_DATA) {
      // A block cut short adds only its taken bytes, so later data moves up. `taken` must not
      // exceed the bytes stored.
      image.insert(image.end(), m.bytes.begin(), m.bytes.begin() + m.taken);
    }
  }
  return image;
}

dialogue_verdict judge_dialogue(const dialogue &d) {
  dialogue_verdict v{false, "-", 0, 0, false};
  const std::vector<message_record> &ms = d.messages;
  // Works on v by reference, so the erase command and blocks counted so far stay in a failed
  // verdict.
  auto fail = [&v](const std::string &why) {
    v.well_formed = false;
    v.reason = why;
    return v;
  };
  if (ms.empty()) return fail("nothing-received");
  if (ms[0].kind != MSG_ERASE)
    return fail("first-not-erase:" + describe(ms[0]));
  v.erase_command = ms[0].bytes[0];
  if (ms[0].taken != 1) return fail("erase-" + ms[0].outcome);
  if (ms.size() < 2 || ms[1].kind != MSG_POST_ERASE) {
    return fail("no-post-erase");
  }
  size_t i = 2;
  if (i == ms.size()) {
    v.well_formed = true;
    return v;
  }
  // Steps over header and data pairs. For erase, 0x00, header1, data1, end: i goes from 2 to 4,
  // blocks is 1, and 4 + 1 equals the size, so nothing follows the end.
  for (; i < ms.size() && ms[i].kind != MSG_END; i += 2) {
    const int expected = v.blocks + 1;
    const message_record &header = ms[i];
    if (header.kind != MSG_HEADER || header.block != expected) {
      return fail("expected-header" + std::to_string(expected) + "-got-" +
                  describe(header));
    }
    if (header.taken != 2) return fail(describe(header) + "-" + header.outcome);
    if (i + 1 == ms.size() || ms[i + 1].kind != MSG_DATA) {
      return fail("no-data" + std::to_string(expected));
    }
    const message_record &data = ms[i + 1];
    if (data.taken != BLOCK_BYTES) {
      return fail(describe(data) + "-" + data.outcome);
    }
    v.blocks = expected;
  }
  if (i == ms.size()) return fail("no-end");
  v.ended = true;
  if (i + 1 != ms.size()) return fail("after-end:" + describe(ms[i + 1]));
  v.well_formed = true;
  return v;
}
