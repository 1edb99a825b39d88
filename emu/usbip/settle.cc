// SPDX-License-Identifier: MIT
#include "settle.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "vhci.h"

namespace {

constexpr int USB_DEVICE_MAJOR = 189;

int read_number(const std::string &path) {
  std::ifstream in(path);
  int value = -1;
  in >> value;
  return in ? value : -1;
}

bool exists(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// udevadm settle: udevd has handled every event the kernel has sent.
bool udev_settled() {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("udevadm", "udevadm", "settle", "--timeout=10", nullptr);
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

bool settle_vdevice(vdevice &d) {
  if (d.ready) return true;
  if (d.gone || d.port < 0) return false;
  if (d.busid.empty()) d.busid = vhci_busid(d.port);
  if (d.busid.empty()) return false;
  const std::string sys = "/sys/bus/usb/devices/" + d.busid;
  if (!exists(sys + ":1.0")) return false;  // not configured yet
  const int bus = read_number(sys + "/busnum");
  const int dev = read_number(sys + "/devnum");
  if (bus <= 0 || dev <= 0) return false;
  char node[48];
  snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, dev);
  if (!exists(node)) return false;
  // A running udevd sets the node's owner and mode, at the device's add
  // and again at its bind to the usb driver; wait until it has done both.
  const int minor = (bus - 1) * 128 + dev - 1;
  if (exists("/run/udev/control")) {
    if (!exists(sys + "/driver") ||
        !exists("/run/udev/data/c" + std::to_string(USB_DEVICE_MAJOR) + ":" +
                std::to_string(minor)) ||
        (d.desc.denied && !udev_settled())) {
      return false;
    }
  }
  d.node = node;
  d.address = dev;
  if (d.desc.busy) {
    d.holder = open(node, O_RDWR | O_CLOEXEC);
    unsigned int interface = 0;
    if (d.holder >= 0 &&
        ioctl(d.holder, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
      close(d.holder);
      d.holder = -1;
    }
    if (d.holder < 0) return false;
  }
  if (d.desc.denied && chmod(node, 0) != 0) return false;
  d.ready = true;
  return true;
}
