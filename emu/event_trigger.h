// SPDX-License-Identifier: MIT
// Events of the program on the bus, and the triggers that wait for them:
// WHAT[:N][@D], the N-th WHAT on description D (all its plug-ins), or
// without @D on the plug-in itself. Plug-ins and departures keyed by them
// follow the program's own steps instead of the clock.
#ifndef FWLOAD_EMU_EVENT_TRIGGER_H
#define FWLOAD_EMU_EVENT_TRIGGER_H

#include <map>
#include <string>
#include <utility>

#include "message_kind.h"

enum event_what {
  EVENT_NONE,     // no event: the clock decides
  EVENT_GONE,     // the plug-in left the bus
  EVENT_SERIAL,   // its serial string was read
  EVENT_MESSAGE,  // a bulk message of the dialogue was taken
  EVENT_OPEN,     // its node was opened (refused opens too)
  EVENT_CLAIM,    // interface 0 was asked for (failed claims too)
  EVENT_REAP,     // a reap request
};

struct bus_event {
  event_what what = EVENT_NONE;
  message_kind kind = MSG_OTHER;  // EVENT_MESSAGE
  int block = 0;                  // EVENT_MESSAGE, header and data
};

struct event_trigger {
  bus_event event;
  int count = 1;  // the N-th occurrence
  int entry = 0;  // the description whose events count; 0: its own
};

bool is_set(const event_trigger &t);

// How often each event has happened, on one plug-in or one description.
struct event_counts {
  std::map<std::pair<int, int>, int> seen;  // (what, kind * 256 + block)
};

void add_event(event_counts &counts, const bus_event &e);
int times_seen(const event_counts &counts, const bus_event &e);
bool same_event(const bus_event &a, const bus_event &b);

// Whether the trigger's N-th event has come, counted in `counts` (the
// plug-in's own or description D's, as the trigger says).
bool reached(const event_trigger &t, const event_counts &counts);

// Parses WHAT[:N][@D]. False with `why` set for the user.
bool parse_event_trigger(const std::string &text, event_trigger &t,
                         std::string &why);

// "serial:2@1", as it would be given.
std::string event_trigger_text(const event_trigger &t);

// Whether `text` is an event rather than seconds.
bool looks_like_event(const std::string &text);

// The events only a usbfs emulation inside the client sees (fwload-emu's
// own): opens, claims and reaps never reach a device behind a real kernel.
bool seen_only_in_client(const bus_event &e);

#endif
