// SPDX-License-Identifier: MIT
#include "event_trigger.h"

#include <cctype>

#include "number_text.h"

namespace {

// Turns trigger text into an event, a count and an entry, and tests triggers against running
// counts. Adding, looking up and comparing events share one key, what plus detail(), so they agree
// on which events are the same. The entry number is only parsed and printed here: whoever calls
// reached() must pass the counts it refers to.
struct event_name {
  const char *name;
  event_what what;
};

constexpr event_name NAMES[] = {
    {"gone", EVENT_GONE},   {"serial", EVENT_SERIAL}, {"open", EVENT_OPEN},
    {"claim", EVENT_CLAIM}, {"reap", EVENT_REAP},
};

// Packs kind and block into one int: kind 2, block 3 gives 2 * 256 + 3 = 515. A block above 255
// would run into the next kind.
int detail(const bus_event &e) {
  return e.what == EVENT_MESSAGE ? static_cast<int>(e.kind) * 256 + e.block : 0;
}

bool parse_what(const std::string &text, bus_event &e) {
  for (const event_name &n : NAMES) {
    if (text == n.name) {
      e.what = n.what;
      return true;
    }
  }
  e.what = EVENT_MESSAGE;
  return parse_message_place(text, e.kind, e.block);
}

}  // namespace

bool is_set(const event_trigger &t) { return t.event.what != EVENT_NONE; }

void add_event(event_counts &counts, const bus_event &e) {
  ++counts.seen[{e.what, detail(e)}];
}

int times_seen(const event_counts &counts, const bus_event &e) {
  const auto it = counts.seen.find({e.what, detail(e)});
  return it == counts.seen.end() ? 0 : it->second;
}

bool same_event(const bus_event &a, const bus_event &b) {
  return a.what == b.what && detail(a) == detail(b);
}

// At least, not exactly: once reached, a trigger stays reached as further events are counted.
bool reached(const event_trigger &t, const event_counts &counts) {
  return is_set(t) && times_seen(counts, t.event) >= t.count;
}

bool parse_event_trigger(const std::string &text, event_trigger &t,
                         std::string &why) {
  t = event_trigger{};
  // The tail is cut off first, then the count: "serial:2@1" gives entry 1, then count 2, then
  // "serial". Without '@', at is npos and substr keeps the whole text.
  const size_t at = text.find('@');
  std::string what = text.substr(0, at);
  if (at != std::string::npos &&
      !parse_int(text.substr(at + 1), 1, 1000000, t.entry)) {
    why = "@D wants a device number from 1, e.g. serial@2";
    return false;
  }
  const size_t colon = what.find(':');
  if (colon != std::string::npos) {
    if (!parse_int(what.substr(colon + 1), 1, 1000000, t.count)) {
      why = ":N wants a count from 1, e.g. serial:2";
      return false;
    }
    what.resize(colon);
  }
  if (!parse_what(what, t.event)) {
    why = "unknown event \"" + what +
          "\" (gone, serial, open, claim, reap, erase, post-erase, headerK, "
          "dataK, end)";
    // parse_what has already set EVENT_MESSAGE, so without this is_set() would hold for a failed
    // parse.
    t = event_trigger{};
    return false;
  }
  return true;
}

std::string event_trigger_text(const event_trigger &t) {
  std::string text;
  for (const event_name &n : NAMES) {
    if (n.what == t.event.what) text = n.name;
  }
  if (t.event.what == EVENT_MESSAGE) {
    text = message_place_text(t.event.kind, t.event.block);
  }
  if (t.count != 1) text += ":" + std::to_string(t.count);
  if (t.entry != 0) text += "@" + std::to_string(t.entry);
  return text;
}

bool looks_like_event(const std::string &text) {
  return !text.empty() && isalpha(static_cast<unsigned char>(text[0])) != 0;
}

bool seen_only_in_client(const bus_event &e) {
  return e.what == EVENT_OPEN || e.what == EVENT_CLAIM || e.what == EVENT_REAP;
}
