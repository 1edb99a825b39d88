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

}  // namespace

void add_first_plug_ins(emu_bus &bus, const std::vector<device_desc> &descs) {
  for (const device_desc &desc : descs) {
    emu_device &d = new_record(bus, desc);
    d.entry = d.number;
    if (desc.cycles) d.desc.gone_seconds = desc.after_seconds + desc.cycle_on;
  }
}

void add_next_cycle(emu_bus &bus, const emu_device &device) {
  const device_desc &s = device.desc;
  if (!s.cycles || device.application ||
      (s.cycle_count != 0 && device.plug_in >= s.cycle_count)) {
    return;
  }
  device_desc next = s;
  next.after_seconds = s.after_seconds + s.cycle_on + s.cycle_off;
  next.gone_seconds = next.after_seconds + s.cycle_on;
  emu_device &d = add_plug_in(bus, device, next);
  const device_desc &first = bus.devices[static_cast<size_t>(d.entry) - 1].desc;
  if (!first.image_path.empty()) {
    d.desc.image_path = first.image_path + "." + std::to_string(d.plug_in);
  }
}

void add_return(emu_bus &bus, const emu_device &device) {
  device_desc back = device.desc;
  back.after_seconds = bus_seconds(bus) + device.desc.return_seconds;
  if (back.gone_seconds >= 0 && back.gone_seconds <= back.after_seconds) return;
  back.vendor = device.desc.return_vendor;
  back.product = device.desc.return_product;
  back.faults.clear();
  back.image_path.clear();
  back.cycles = false;
  back.leaves_after_end = false;
  back.returns = false;
  emu_device &d = add_plug_in(bus, device, back);
  d.application = true;
}
