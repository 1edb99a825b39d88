// SPDX-License-Identifier: MIT
#include "plug_schedule.h"

namespace {

emu_device &new_record(emu_bus &bus, const device_desc &desc) {
  bus.devices.emplace_back();
  emu_device &d = bus.devices.back();
  d.bus = &bus;
  d.desc = desc;
  d.number = static_cast<int>(bus.devices.size());
  return d;
}

emu_device &add_plug_in(emu_bus &bus, const emu_device &from,
                        const device_desc &desc) {
  emu_device &d = new_record(bus, desc);
  d.entry = from.entry;
  d.plug_in = from.plug_in + 1;
  return d;
}

// A cycle whose times an event decides: each plug-in comes OFF seconds
// after the one before it left.
bool follows_departures(const device_desc &desc) {
  return desc.cycles && event_timed(desc);
}

}  // namespace

void add_first_plug_ins(emu_bus &bus, const std::vector<device_desc> &descs) {
  bus.entry_events.resize(bus.entry_events.size() + descs.size());
  for (const device_desc &desc : descs) {
    emu_device &d = new_record(bus, desc);
    d.entry = d.number;
    if (!desc.cycles) continue;
    if (is_set(desc.cycle_on_event)) {
      d.desc.gone_event = desc.cycle_on_event;
    } else if (!follows_departures(desc)) {
      d.desc.gone_seconds = desc.after_seconds + desc.cycle_on;
    }
  }
}

void add_next_cycle(emu_bus &bus, emu_device &device) {
  const device_desc &s = device.desc;
  if (follows_departures(s) && !is_set(s.cycle_on_event)) {
    device.leave_due = now_micros() + static_cast<int64_t>(s.cycle_on * 1e6);
  }
  if (!s.cycles || device.application ||
      (s.cycle_count != 0 && device.plug_in >= s.cycle_count)) {
    return;
  }
  device_desc next = s;
  next.after_event = event_trigger{};
  next.after_seconds = s.after_seconds + s.cycle_on + s.cycle_off;
  if (!follows_departures(s)) next.gone_seconds = next.after_seconds + s.cycle_on;
  emu_device &d = add_plug_in(bus, device, next);
  if (follows_departures(s)) {
    d.follows = device.number;
    // A program quick to read the serial may have sent it away already.
    if (device.gone) {
      d.plug_due = bus.start + static_cast<int64_t>(device.unplugged_at * 1e6) +
                   static_cast<int64_t>(s.cycle_off * 1e6);
    }
  }
  const device_desc &first = bus.devices[static_cast<size_t>(d.entry) - 1].desc;
  if (!first.image_path.empty()) {
    d.desc.image_path = first.image_path + "." + std::to_string(d.plug_in);
  }
}

void follow_departure(emu_bus &bus, const emu_device &device) {
  for (emu_device &d : bus.devices) {
    if (d.follows == device.number && d.plug_due == NEVER) {
      d.plug_due = now_micros() + static_cast<int64_t>(d.desc.cycle_off * 1e6);
    }
  }
}

void add_return(emu_bus &bus, const emu_device &device) {
  device_desc back = device.desc;
  back.after_seconds = bus_seconds(bus) + device.desc.return_seconds;
  if (back.gone_seconds >= 0 && back.gone_seconds <= back.after_seconds) return;
  // The board was pulled at another's event: nothing comes back.
  const event_trigger &gone = back.gone_event;
  if (gone.entry != 0 && reached(gone, bus.entry_events[static_cast<size_t>(gone.entry) - 1])) {
    return;
  }
  const bool bootloader = device.desc.return_bootloader;
  if (!bootloader) {
    back.vendor = device.desc.return_vendor;
    back.product = device.desc.return_product;
  }
  if (!device.desc.return_port.empty()) back.port = device.desc.return_port;
  back.faults.clear();
  back.holds.clear();
  back.image_path.clear();
  back.cycles = false;
  back.leaves_after_end = false;
  back.returns = false;
  back.return_port.clear();
  back.after_event = device.desc.return_event;
  back.return_event = event_trigger{};
  emu_device &d = add_plug_in(bus, device, back);
  d.application = !bootloader;
  // An event that has come already brings it back at once.
  const event_trigger &at = back.after_event;
  if (is_set(at) && reached(at, bus.entry_events[static_cast<size_t>(at.entry) - 1])) {
    d.plug_due = now_micros();
  }
}
