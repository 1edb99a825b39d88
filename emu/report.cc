// SPDX-License-Identifier: MIT
#include "report.h"

#include "report_lines.h"
#include "topology.h"

// Hands the bus's state to the shared line writer, one plain record per device in list order; each
// record points to the device's description and dialogue instead of copying them.
void write_report(FILE *out, const emu_bus &bus, int command_status, double ended) {
  write_report_header(out, bus.devices.size(), bus.timing, command_status, ended);
  for (const emu_device &d : bus.devices) {
    write_report_device(out, report_device{d.number, &d.desc, d.plugged_at, d.unplugged_at,
                                           d.open_attempts, d.opens, d.claims, d.refused,
                                           d.unclaimed_writes, port_name(d.desc.port),
                                           d.address, d.entry, d.plug_in, d.application,
                                           &d.talk});
  }
}

// Stops at the first failure, so the images of later devices are then not written.
bool write_images(const emu_bus &bus, std::string &error) {
  for (const emu_device &d : bus.devices) {
    if (!write_received_image(d.desc, d.talk, error)) return false;
  }
  return true;
}
