// SPDX-License-Identifier: MIT
// fwload-vbus: runs a command while emulated bootloaders sit on the
// kernel's USB/IP host controller (vhci-hcd), so that the command reaches
// them through the real USB stack; afterwards it reports what each of them
// received. Same command line, report and statuses as fwload-emu. Needs
// root and the vhci-hcd module: meant to run inside the test VM.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "cli.h"
#include "settle.h"
#include "vdevice.h"
#include "vreturn.h"
#include "vevents.h"
#include "vhci.h"
#include "vreport.h"

namespace {

constexpr int STATUS_EMULATOR_ERROR = 125;
constexpr int STATUS_CANNOT_EXECUTE = 126;
constexpr int STATUS_NOT_FOUND = 127;
// Enumeration takes well under a second; a device not ready by then is
// not coming.
constexpr double SETTLE_LIMIT = 30.0;
constexpr int SETTLE_POLL_MS = 5;

volatile sig_atomic_t command_pid = 0;

void forward_signal(int sig) {
  if (command_pid > 0) kill(command_pid, sig);
}

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

struct bus_state {
  std::vector<vdevice> devices;
  double start = 0;  // bus time zero: when the command started
  bool started = false;
};

double bus_time(const bus_state &bus) {
  return bus.started ? now_seconds() - bus.start : 0;
}

bool plug(vdevice &d) {
  std::string error;
  if (plug_vdevice(d, error)) return true;
  fprintf(stderr, "fwload-vbus: cannot plug in device %d: %s\n", d.number,
          error.c_str());
  return false;
}

// Serves the sockets that have something to say, waiting at most
// `wait_ms`; a second descriptor `extra` (or -1) ends the wait too.
// Returns whether `extra` polled readable.
bool serve(bus_state &bus, int wait_ms, int extra) {
  std::vector<pollfd> fds;
  std::vector<vdevice *> owners;
  for (vdevice &d : bus.devices) {
    if (d.sock < 0) continue;
    fds.push_back({d.sock, POLLIN, 0});
    owners.push_back(&d);
  }
  if (extra >= 0) fds.push_back({extra, POLLIN, 0});
  if (poll(fds.data(), fds.size(), wait_ms) <= 0) return false;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (fds[i].revents == 0) continue;
    vdevice &d = *owners[i];
    const served s = serve_request(d, bus_time(bus));
    if (!s.ok) {
      // The kernel hung up: the port is gone, and so is the device.
      unplug_vdevice(d, bus_time(bus));
      close(d.sock);
      d.sock = -1;
    }
    after_serving(bus.devices, d, s, bus_time(bus));
  }
  return extra >= 0 && fds.back().revents != 0;
}

// Plugs and unplugs what is due; marks arrivals once they are ready.
// Returns the milliseconds until the next thing is due.
int run_schedule(bus_state &bus) {
  const double t = bus_time(bus);
  double next = 1.0;
  next = run_vreturns(bus.devices, t, next);
  for (vdevice &d : bus.devices) {
    if (is_vreturn(d)) continue;
    const double after = d.desc.after_seconds;
    const bool on_event = is_set(d.desc.after_event);
    if (d.port < 0 && !d.gone) {
      const double gone = d.desc.gone_seconds;
      if (on_event ? d.plug_now : t >= after) {
        // Gone before it came (an event later than gone=): never plugged.
        if ((gone >= 0 && t >= gone) || !plug(d)) {
          d.gone = true;
          d.gone_counted = true;
        }
      } else if (!on_event) {
        next = std::min(next, after - t);
      }
    }
    if (d.port >= 0 && !d.ready && !d.gone) {
      if (settle_vdevice(d)) {
        d.plugged_at = t;
      } else {
        next = std::min(next, SETTLE_POLL_MS / 1000.0);
      }
    }
    const double gone = d.desc.gone_seconds;
    if (gone >= 0 && d.port >= 0 && !d.gone) {
      if (t >= gone) {
        unplug_vdevice(d, t);
        count_departures(bus.devices, t);
      } else {
        next = std::min(next, gone - t);
      }
    }
  }
  return std::max(1, static_cast<int>(next * 1000));
}

// The devices there from the start, enumerated before the command runs.
bool plug_initial(bus_state &bus) {
  const auto initial = [](const vdevice &d) {
    return d.desc.after_seconds == 0 && !is_set(d.desc.after_event) && !is_vreturn(d);
  };
  for (vdevice &d : bus.devices) {
    if (initial(d) && !plug(d)) return false;
  }
  const double limit = now_seconds() + SETTLE_LIMIT;
  for (;;) {
    bool all = true;
    for (vdevice &d : bus.devices) {
      if (initial(d) && !settle_vdevice(d)) all = false;
    }
    if (all) return true;
    if (now_seconds() > limit) {
      fprintf(stderr, "fwload-vbus: a device did not finish enumerating\n");
      return false;
    }
    serve(bus, SETTLE_POLL_MS, -1);
  }
}

void stop_bus(bus_state &bus) {
  for (vdevice &d : bus.devices) {
    if (d.port >= 0 && !d.gone) vhci_detach(d.port);
    if (d.holder >= 0) close(d.holder);
    if (d.sock >= 0) close(d.sock);
    d.holder = -1;
    d.sock = -1;
  }
}

// Whether every event the description waits for reaches a device behind
// the kernel.
bool kernel_sees(const device_desc &d) {
  bool seen = !seen_only_in_client(d.after_event.event) &&
              !seen_only_in_client(d.gone_event.event);
  for (const hold_desc &h : d.holds) seen = seen && !seen_only_in_client(h.until.event);
  return seen;
}

int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

int main(int argc, char **argv) {
  const cli_result cli = parse_cli(argc, argv);
  if (!cli.ok || cli.options.help) {
    if (!cli.ok) fprintf(stderr, "fwload-vbus: %s\n", cli.error.c_str());
    // fwload-emu's usage, under this program's name.
    const char *name = strstr(USAGE, "fwload-emu");
    FILE *out = cli.ok ? stdout : stderr;
    if (name != nullptr) {
      fprintf(out, "%.*sfwload-vbus%s", static_cast<int>(name - USAGE), USAGE,
              name + strlen("fwload-emu"));
    }
    return cli.ok ? 0 : STATUS_EMULATOR_ERROR;
  }
  if (cli.options.timing) {
    fprintf(stderr, "fwload-vbus: --timing: vhci-hcd has no bus timing\n");
    return STATUS_EMULATOR_ERROR;
  }
  for (const device_desc &d : cli.options.devices) {
    // The kernel chooses the port, and each device is plugged in once.
    // (Every description has a port by now; only one given is refused.)
    // A board that comes back does so at its own port (or another).
    if (d.text.find(",port=") != std::string::npos || d.cycles ||
        is_set(d.return_event)) {
      fprintf(stderr,
              "fwload-vbus: %s: port=, cycle= and return=.../EVENT "
              "are fwload-emu's alone\n",
              d.text.c_str());
      return STATUS_EMULATOR_ERROR;
    }
    if (!kernel_sees(d)) {
      fprintf(stderr,
              "fwload-vbus: %s: the events open, claim and reap are fwload-emu's "
              "alone: the kernel answers them without the device\n",
              d.text.c_str());
      return STATUS_EMULATOR_ERROR;
    }
  }
  FILE *report = nullptr;
  const std::string &report_path = cli.options.report_path;
  if (!report_path.empty()) {
    report = fopen(report_path.c_str(), "w");
    if (report == nullptr) {
      fprintf(stderr, "fwload-vbus: cannot write report %s: %s\n",
              report_path.c_str(), strerror(errno));
      return STATUS_EMULATOR_ERROR;
    }
  }

  bus_state bus;
  bool any_denied = false;
  for (size_t i = 0; i < cli.options.devices.size(); ++i) {
    vdevice d;
    d.desc = cli.options.devices[i];
    d.number = static_cast<int>(i) + 1;
    any_denied = any_denied || d.desc.denied;
    bus.devices.push_back(std::move(d));
  }
  add_vreturns(bus.devices);
  if (!plug_initial(bus)) {
    stop_bus(bus);
    return STATUS_EMULATOR_ERROR;
  }
  for (vdevice &d : bus.devices) {
    if (d.ready) d.plugged_at = 0;
  }

  // Bus time zero is the command's start; the command may read it in
  // microseconds of CLOCK_MONOTONIC, as under fwload-emu.
  bus.start = now_seconds();
  bus.started = true;
  const child_start child = start_command(
      cli.options.command, any_denied && geteuid() == 0,
      {"FWLOAD_EMU_CLOCK_ZERO=" +
       std::to_string(static_cast<int64_t>(bus.start * 1e6))});
  if (child.pid < 0) {
    fprintf(stderr, "fwload-vbus: cannot run %s: %s\n", cli.options.command[0],
            strerror(child.exec_errno));
    stop_bus(bus);
    return child.exec_errno == ENOENT ? STATUS_NOT_FOUND
                                      : STATUS_CANNOT_EXECUTE;
  }
  command_pid = child.pid;
  signal(SIGINT, forward_signal);
  signal(SIGTERM, forward_signal);
  signal(SIGHUP, forward_signal);

  const int exited = open_pidfd(child.pid);
  if (exited < 0) {
    fprintf(stderr, "fwload-vbus: cannot watch the command: %s\n",
            strerror(errno));
    kill(child.pid, SIGKILL);
  }
  while (exited >= 0 && !serve(bus, run_schedule(bus), exited)) {
  }
  const double ended = bus_time(bus);
  const int status = wait_command(child.pid);
  command_pid = 0;
  if (exited >= 0) close(exited);
  stop_bus(bus);

  std::string error;
  bool ok = exited >= 0 && write_vimages(bus.devices, error);
  if (!error.empty()) fprintf(stderr, "fwload-vbus: %s\n", error.c_str());
  if (report != nullptr) {
    write_vreport(report, bus.devices, status, ended);
    if (fclose(report) != 0) {
      fprintf(stderr, "fwload-vbus: cannot write the report\n");
      ok = false;
    }
  }
  return ok ? status : STATUS_EMULATOR_ERROR;
}
