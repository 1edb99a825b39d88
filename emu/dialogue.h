// SPDX-License-Identifier: MIT
// The device's side of the upload dialogue: it names each bulk message as it
// arrives, keeps a transcript, and judges at the end whether the host held
// the dialogue as the bootloader expects it.
#ifndef FWLOAD_EMU_DIALOGUE_H
#define FWLOAD_EMU_DIALOGUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "device_desc.h"

constexpr int BLOCK_BYTES = 2048;

struct message_record {
  double arrived;  // seconds since the bus came up
  message_kind kind;
  int block;  // header and data: the block number, else 0
  std::vector<uint8_t> bytes;
  int taken;            // bytes the device accepted
  std::string outcome;  // "ok" or the fault's name
};

struct dialogue {
  std::vector<message_record> messages;
};

// Names a message from its bytes and what came before it.
message_kind classify_message(const dialogue &d, const uint8_t *bytes,
                              int length, int &block);

// The data bytes the device accepted, in order: the image as received.
std::vector<uint8_t> received_image(const dialogue &d);

struct dialogue_verdict {
  bool well_formed;
  std::string reason;     // why not, or "-"
  uint8_t erase_command;  // 0 when none arrived
  int blocks;             // blocks received in full, in order
  bool ended;             // the end command arrived
};

// Well formed: erase command, 0x00, then either nothing (an erase-only run)
// or headers 1..n each followed by 2048 data bytes and the end command, all
// taken in full (the post-erase byte and end command may be refused, the
// host does not look), and nothing after.
dialogue_verdict judge_dialogue(const dialogue &d);

#endif
