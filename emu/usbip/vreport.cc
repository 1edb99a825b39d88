// SPDX-License-Identifier: MIT
#include "vreport.h"

#include "report_lines.h"

void write_vreport(FILE *out, const std::vector<vdevice> &devices,
                   int command_status, double ended) {
  write_report_header(out, devices.size(), false, command_status, ended);
  for (const vdevice &d : devices) {
    write_report_device(out, report_device{d.number, &d.desc, d.plugged_at, d.unplugged_at,
                                           -1, -1, -1, -1, -1, d.busid, d.address, d.number,
                                           1, false, &d.talk});
  }
}

bool write_vimages(const std::vector<vdevice> &devices, std::string &error) {
  for (const vdevice &d : devices) {
    if (!write_received_image(d.desc, d.talk, error)) return false;
  }
  return true;
}
