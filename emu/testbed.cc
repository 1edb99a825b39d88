#include "testbed.h"
#include "hex.h"

#include <cstdio>

#include "bus_timing.h"
#include "node_signal.h"
#include "urb_queue.h"
#include "usbfs.h"

namespace {

// Serial string index; the others are left out.
constexpr uint8_t SERIAL_INDEX = 3;
constexpr int USB_MAJOR = 189;

std::string device_record(const emu_device &d) {
  char address[4];
  snprintf(address, sizeof address, "%03d", d.number);
  const std::string node =
      "bus/usb/" + std::to_string(BUS_NUMBER) + "/" + address;
  const int minor = (BUS_NUMBER - 1) * 128 + d.number - 1;
  std::string r;
  r += "P: /devices/usb" + std::to_string(BUS_NUMBER) + "/" +
       std::to_string(BUS_NUMBER) + "-" + std::to_string(d.number) + "\n";
  r += "N: " + node + "\n";
  r += "E: SUBSYSTEM=usb\n";
  r += "E: DEVTYPE=usb_device\n";
  r += "E: DEVNAME=/dev/" + node + "\n";
  r += "E: BUSNUM=" + std::to_string(BUS_NUMBER) + "\n";
  r += "E: DEVNUM=" + std::string(address) + "\n";
  r += "A: busnum=" + std::to_string(BUS_NUMBER) + "\\n\n";
  r += "A: devnum=" + std::to_string(d.number) + "\\n\n";
  // Without it the node stays behind when the device goes.
  r += "A: dev=" + std::to_string(USB_MAJOR) + ":" + std::to_string(minor) +
       "\\n\n";
  r += "A: bConfigurationValue=1\\n\n";
  r += std::string("A: speed=") + (d.desc.speed == SPEED_HIGH ? "480" : "12") +
       "\\n\n";
  r += "H: descriptors=" + hex(device_descriptors(d.desc)) + "\n";
  return r;
}

}  // namespace

std::vector<uint8_t> device_descriptors(const device_desc &desc) {
  const bool high = desc.speed == SPEED_HIGH;
  const int packet = max_packet_size(desc.speed);
  const uint8_t lo = static_cast<uint8_t>(packet & 0xFF);
  const uint8_t hi = static_cast<uint8_t>(packet >> 8);
  return {// device
          18, 1, 0x00, static_cast<uint8_t>(high ? 0x02 : 0x01), 0xFF, 0, 0, 64,
          static_cast<uint8_t>(desc.vendor & 0xFF),
          static_cast<uint8_t>(desc.vendor >> 8),
          static_cast<uint8_t>(desc.product & 0xFF),
          static_cast<uint8_t>(desc.product >> 8), 0x00, 0x01, 0, 0,
          static_cast<uint8_t>(desc.has_serial ? SERIAL_INDEX : 0), 1,
          // configuration: 9 + 9 + 7 bytes in all
          9, 2, 25, 0, 1, 1, 0, 0x80, 50,
          // interface 0, one endpoint, vendor class
          9, 4, 0, 0, 1, 0xFF, 0, 0, 0,
          // endpoint 0x04, bulk OUT
          7, 5, 0x04, 0x02, lo, hi, 0};
}

bool plug_device(emu_bus &bus, emu_device &device, std::string &error) {
  GError *gerror = nullptr;
  if (!umockdev_testbed_attach_ioctl(bus.testbed, device.devnode.c_str(),
                                     device.handler, &gerror) ||
      !umockdev_testbed_add_from_string(
          bus.testbed, device_record(device).c_str(), &gerror)) {
    error = gerror != nullptr ? gerror->message : "umockdev failed";
    g_clear_error(&gerror);
    return false;
  }
  const int fd = make_signal_node(bus.root_dir + device.devnode,
                                  device.desc.denied ? 0000 : 0666);
  if (fd < 0) {
    error = "cannot make the node " + device.devnode;
    return false;
  }
  std::lock_guard<std::mutex> hold(bus.lock);
  device.syspath = "/sys/devices/usb" + std::to_string(BUS_NUMBER) + "/" +
                   std::to_string(BUS_NUMBER) + "-" +
                   std::to_string(device.number);
  device.node_fd = fd;
  device.ready = false;
  device.plugged = true;
  device.plugged_at = bus_seconds(bus);
  settle_requests(device);
  return true;
}

void remove_device(emu_bus &bus, emu_device &device) {
  umockdev_testbed_remove_device(bus.testbed, device.syspath.c_str());
}
