// SPDX-License-Identifier: MIT
#include "vevents.h"

namespace {

const event_counts &counts_of(const std::vector<vdevice> &devices,
                              const vdevice &own, const event_trigger &t) {
  return t.entry == 0 ? own.events : devices[static_cast<size_t>(t.entry) - 1].events;
}

// Counts event `e` of `d`; marks the plug-ins it calls in and returns the
// devices it sends away.
std::vector<vdevice *> on_event(std::vector<vdevice> &devices, vdevice &d,
                                const bus_event &e) {
  add_event(d.events, e);
  std::vector<vdevice *> leaving;
  for (vdevice &o : devices) {
    const event_trigger &after = o.desc.after_event;
    if (o.port < 0 && !o.gone && after.entry == d.number &&
        reached(after, counts_of(devices, o, after))) {
      o.plug_now = true;
    }
    const event_trigger &gone = o.desc.gone_event;
    const bool mine = gone.entry == 0 ? &o == &d : gone.entry == d.number;
    if (!o.gone && mine && same_event(gone.event, e) &&
        reached(gone, counts_of(devices, o, gone))) {
      leaving.push_back(&o);
    }
  }
  return leaving;
}

void leave(std::vector<vdevice> &devices, vdevice &o, double now) {
  if (o.gone) return;
  if (o.port < 0) {
    // Not attached yet: it never comes.
    o.gone = true;
    o.gone_counted = true;
    return;
  }
  unplug_vdevice(o, now);
  count_departures(devices, now);
}

// The reply to `seqnum` of `d` is on the socket: the departures that
// waited for it go once the kernel has read it.
void reply_sent(std::vector<vdevice> &devices, vdevice &d, uint32_t seqnum,
                double now) {
  const auto waiting = d.after_reply.find(seqnum);
  if (waiting == d.after_reply.end()) return;
  const std::vector<vdevice *> leaving = waiting->second;
  d.after_reply.erase(waiting);
  drain_socket(d);
  for (vdevice *o : leaving) leave(devices, *o, now);
}

// Held replies whose event has come go out.
void release_holds(std::vector<vdevice> &devices, double now) {
  for (vdevice &o : devices) {
    for (size_t i = 0; i < o.held.size();) {
      const vdevice::held_reply h = o.held[i];
      if (o.gone || !reached(*h.until, counts_of(devices, o, *h.until))) {
        ++i;
        continue;
      }
      send_held(o, i);
      reply_sent(devices, o, h.seqnum, now);
    }
  }
}

}  // namespace

void after_serving(std::vector<vdevice> &devices, vdevice &d, const served &s,
                   double now) {
  if (s.event.what != EVENT_NONE) {
    const std::vector<vdevice *> leaving = on_event(devices, d, s.event);
    if (!leaving.empty()) {
      std::vector<vdevice *> &later = d.after_reply[s.seqnum];
      later.insert(later.end(), leaving.begin(), leaving.end());
    }
  }
  if (s.replied) reply_sent(devices, d, s.replied_seqnum, now);
  release_holds(devices, now);
  count_departures(devices, now);
}

void count_departures(std::vector<vdevice> &devices, double now) {
  for (bool any = true; any;) {
    any = false;
    for (vdevice &o : devices) {
      if (!o.gone || o.gone_counted) continue;
      o.gone_counted = true;
      any = true;
      // Replies it still kept will never go; what waited for them goes now.
      std::vector<vdevice *> leaving;
      for (const auto &waiting : o.after_reply) {
        leaving.insert(leaving.end(), waiting.second.begin(), waiting.second.end());
      }
      o.after_reply.clear();
      for (vdevice *l : on_event(devices, o, {EVENT_GONE, MSG_OTHER, 0})) {
        leaving.push_back(l);
      }
      for (vdevice *l : leaving) leave(devices, *l, now);
    }
  }
  release_holds(devices, now);
}
