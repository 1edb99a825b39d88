// SPDX-License-Identifier: MIT
// Speaks usbfs to one device node, step by step, and prints each answer,
// so that a test can hold the emulated node to what the kernel answers:
//   usbfs_probe NODE STEP...
// STEP: open:F, close:F (F a letter naming an open file), claim:F:N,
// release:F:N, submit:F:BYTES (bulk OUT 0x04; BYTES in hex, or "data" for
// 2048 bytes), discard:F (its last submitted request), reap:F (blocking),
// reapnb:F, sleep:MS, claimwait:F:N (claims again while the interface is
// busy: a close reaches the emulator a moment late). Each prints
// "STEP RESULT": 0, or -1 and the errno's name; a reap adds the request's
// status and actual length.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct open_file {
  int fd = -1;
  std::vector<unsigned char> buffer;
  usbdevfs_urb *urb = nullptr;  // its last request; ends in a flexible array
};

// Every urb submitted, freed at the end: the emulator may write a reaped
// one back until then.
std::vector<void *> all_urbs;

const char *errno_name(int e) {
  switch (e) {
    case EAGAIN:
      return "EAGAIN";
    case EBUSY:
      return "EBUSY";
    case EINVAL:
      return "EINVAL";
    case ENOENT:
      return "ENOENT";
    case ENODEV:
      return "ENODEV";
    default:
      return strerror(e);
  }
}

std::vector<unsigned char> payload(const std::string &text) {
  if (text == "data") return std::vector<unsigned char>(2048, 0x5A);
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(
        static_cast<unsigned char>(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

std::string outcome(int r) {
  return r == 0 ? "0" : "-1 " + std::string(errno_name(errno));
}

std::string run_step(const char *node, open_file (&files)[26],
                     const std::string &step) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t colon; (colon = step.find(':', start)) != std::string::npos;
       start = colon + 1) {
    parts.push_back(step.substr(start, colon - start));
  }
  parts.push_back(step.substr(start));
  const std::string &verb = parts[0];
  if (verb == "sleep" && parts.size() == 2) {
    usleep(static_cast<useconds_t>(strtoul(parts[1].c_str(), nullptr, 10)) * 1000);
    return "0";
  }
  if (parts.size() < 2 || parts[1].size() != 1 || parts[1][0] < 'a' ||
      parts[1][0] > 'z') {
    return "bad step";
  }
  open_file &f = files[parts[1][0] - 'a'];
  const std::string arg = parts.size() > 2 ? parts[2] : "";
  if (verb == "open") {
    f.fd = open(node, O_RDWR | O_CLOEXEC);
    return f.fd >= 0 ? "0" : outcome(-1);
  }
  if (verb == "close") return outcome(close(f.fd));
  if (verb == "claimwait") {
    // Only a hang guard: 30 s, grown as the tests' bounds are.
    const char *factor = getenv("FWLOAD_TEST_TIME_FACTOR");
    const double scale = factor != nullptr && strtod(factor, nullptr) > 1 ? strtod(factor, nullptr) : 1;
    unsigned interface = static_cast<unsigned>(strtoul(arg.c_str(), nullptr, 10));
    for (long tries = static_cast<long>(3000 * scale);; --tries) {
      const int r = ioctl(f.fd, USBDEVFS_CLAIMINTERFACE, &interface);
      if (r == 0 || errno != EBUSY || tries <= 0) return outcome(r);
      usleep(10000);
    }
  }
  if (verb == "claim" || verb == "release") {
    unsigned interface = static_cast<unsigned>(strtoul(arg.c_str(), nullptr, 10));
    return outcome(ioctl(f.fd,
                         verb == "claim" ? USBDEVFS_CLAIMINTERFACE
                                         : USBDEVFS_RELEASEINTERFACE,
                         &interface));
  }
  if (verb == "submit") {
    f.buffer = payload(arg);
    f.urb = static_cast<usbdevfs_urb *>(calloc(1, sizeof(usbdevfs_urb)));
    all_urbs.push_back(f.urb);
    f.urb->type = USBDEVFS_URB_TYPE_BULK;
    f.urb->endpoint = 0x04;
    f.urb->buffer = f.buffer.data();
    f.urb->buffer_length = static_cast<int>(f.buffer.size());
    return outcome(ioctl(f.fd, USBDEVFS_SUBMITURB, f.urb));
  }
  if (verb == "discard") return outcome(ioctl(f.fd, USBDEVFS_DISCARDURB, f.urb));
  if (verb == "reap" || verb == "reapnb") {
    void *reaped = nullptr;
    const int r = ioctl(f.fd, verb == "reap" ? USBDEVFS_REAPURB
                                             : USBDEVFS_REAPURBNDELAY,
                        &reaped);
    if (r != 0) return outcome(r);
    const auto *urb = static_cast<const usbdevfs_urb *>(reaped);
    return "0 status=" + std::to_string(urb->status) +
           " actual=" + std::to_string(urb->actual_length);
  }
  return "bad step";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: usbfs_probe NODE STEP...\n");
    return 2;
  }
  static open_file files[26];
  for (int i = 2; i < argc; ++i) {
    printf("%s %s\n", argv[i], run_step(argv[1], files, argv[i]).c_str());
    fflush(stdout);
  }
  for (void *urb : all_urbs) free(urb);
  return 0;
}
