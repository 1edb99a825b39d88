// SPDX-License-Identifier: MIT
// The messages of the upload dialogue, as the device tells them apart, and
// their names in a description (fault=WHAT@WHERE, events, hold=).
#ifndef FWLOAD_EMU_MESSAGE_KIND_H
#define FWLOAD_EMU_MESSAGE_KIND_H

#include <string>

enum message_kind {
  MSG_ERASE,
  MSG_POST_ERASE,
  MSG_HEADER,
  MSG_DATA,
  MSG_END,
  MSG_OTHER,
};

const char *message_kind_name(message_kind kind);

// "erase", "post-erase", "end", "headerK", "dataK" (K from 1 to 255).
bool parse_message_place(const std::string &text, message_kind &kind,
                         int &block);

// The name as parse_message_place reads it: "data3".
std::string message_place_text(message_kind kind, int block);

#endif
