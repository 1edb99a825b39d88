// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <signal.h>

#include "platform.h"

namespace {

volatile sig_atomic_t requests = 0;

void count_request(int) {
  if (requests < 1000) requests = requests + 1;
}

}  // namespace

void catch_stop_requests() {
  requests = 0;
  struct sigaction action {};
  action.sa_handler = count_request;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a signal must not cut a write to the device short.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a dropped session asks the same; a run started
  // to outlive its terminal (nohup) keeps the hangup ignored.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
  // Blocked when the run was started, they would never arrive; one that
  // is pending arrives now.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

int stop_requests() { return requests; }
