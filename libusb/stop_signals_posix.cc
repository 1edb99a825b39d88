// SPDX-License-Identifier: MIT
#include <signal.h>

#include "platform.h"

namespace {

volatile sig_atomic_t requests = 0;

void count_request(int) {
  if (requests < 1000) requests = requests + 1;
}

}  // namespace

void catch_stop_requests() {
  struct sigaction action {};
  action.sa_handler = count_request;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a signal must not cut a write to the device short.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stop_requests() { return requests; }
