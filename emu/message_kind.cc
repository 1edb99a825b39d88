// SPDX-License-Identifier: MIT
#include "message_kind.h"

#include "number_text.h"

const char *message_kind_name(message_kind kind) {
  switch (kind) {
    case MSG_ERASE:
      return "erase";
    case MSG_POST_ERASE:
      return "post-erase";
    case MSG_HEADER:
      return "header";
    case MSG_DATA:
      return "data";
    case MSG_END:
      return "end";
    case MSG_OTHER:
      break;
  }
  return "other";
}

bool parse_message_place(const std::string &text, message_kind &kind,
                         int &block) {
  block = 0;
  for (const message_kind k : {MSG_ERASE, MSG_POST_ERASE, MSG_END}) {
    if (text == message_kind_name(k)) {
      kind = k;
      return true;
    }
  }
  for (const message_kind k : {MSG_HEADER, MSG_DATA}) {
    const std::string prefix = message_kind_name(k);
    if (text.compare(0, prefix.size(), prefix) == 0) {
      kind = k;
      return parse_int(text.substr(prefix.size()), 1, 255, block);
    }
  }
  return false;
}

std::string message_place_text(message_kind kind, int block) {
  std::string name = message_kind_name(kind);
  if (kind == MSG_HEADER || kind == MSG_DATA) name += std::to_string(block);
  return name;
}
