// SPDX-License-Identifier: MIT
#include "vhci.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Drives vhci-hcd through its sysfs files, reading port tables as text and writing short commands
// to attach and detach. Nothing is cached: each lookup reads the tables again, so it sees ports
// that other processes have taken. The port number an attach returns is what detach and the bus id
// lookup expect.
const std::string CONTROLLER = "/sys/devices/platform/vhci_hcd.0";
// The kernel's speeds for attach.
constexpr int SPEED_CODE_FULL = 2;
constexpr int SPEED_CODE_HIGH = 3;
// A port without a device.
constexpr int PORT_FREE = 4;

struct port_line {
  std::string hub;
  int port;
  int status;
  std::string busid;
};

// Every port of every controller: "hub port sta spd dev sockfd local_busid".
std::vector<port_line> read_ports() {
  std::vector<port_line> ports;
  for (int n = 0;; ++n) {
    // The files are `status`, `status.1`, `status.2` and so on; the first that won't open ends the
    // search, so an absent module gives an empty list.
    const std::string path =
        CONTROLLER + "/status" + (n == 0 ? "" : "." + std::to_string(n));
    std::ifstream in(path);
    if (!in) break;
    std::string text;
    std::getline(in, text);  // the column names
    while (std::getline(in, text)) {
      std::istringstream line(text);
      port_line p{};
      std::string speed;
      std::string dev;
      std::string sockfd;
      if (line >> p.hub >> p.port >> p.status >> speed >> dev >> sockfd >>
          p.busid) {
        ports.push_back(p);
      }
    }
  }
  return ports;
}

bool write_text(const std::string &path, const std::string &text,
                int &error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const ssize_t n = write(fd, text.data(), text.size());
  // errno is saved before close() can change it. The text goes in a single write, since sysfs
  // treats each write as a complete command.
  error = n < 0 ? errno : 0;
  close(fd);
  return n == static_cast<ssize_t>(text.size());
}

}  // namespace

int vhci_attach(int sockfd, uint32_t devid, usb_speed speed,
                std::string &error) {
  return vhci_attach_at(sockfd, devid, speed, -1, -1, error);
}

int vhci_attach_at(int sockfd, uint32_t devid, usb_speed speed, int port, int avoid,
                   std::string &error) {
  const int code = speed == SPEED_HIGH ? SPEED_CODE_HIGH : SPEED_CODE_FULL;
  int last = 0;
  // Another bus runner may take a port between our look and our attach.
  for (const port_line &p : read_ports()) {
    if (p.hub != "hs" || p.status != PORT_FREE) continue;
    if ((port >= 0 && p.port != port) || p.port == avoid) continue;
    char text[64];
    // Port 3, socket 7, device 2 at high speed is written as "3 7 2 3".
    snprintf(text, sizeof text, "%d %d %u %d", p.port, sockfd, devid, code);
    if (write_text(CONTROLLER + "/attach", text, last)) return p.port;
    // EBUSY and EINVAL move on to the next free port; other errors would recur on each port, so
    // they end the search.
    if (last != EBUSY && last != EINVAL) break;
  }
  error = last == 0 ? "no free vhci-hcd port (is the vhci-hcd module loaded?)"
                    : std::string("cannot attach to vhci-hcd: ") + strerror(last);
  return -1;
}

bool vhci_detach(int port) {
  int error = 0;
  return write_text(CONTROLLER + "/detach", std::to_string(port), error);
}

std::string vhci_busid(int port) {
  for (const port_line &p : read_ports()) {
    // The table shows "0-0" until the port's device has a bus id; returning it as empty lets
    // settle_vdevice ask again later.
    if (p.port == port) return p.busid == "0-0" ? "" : p.busid;
  }
  return "";
}
