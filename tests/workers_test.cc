// SPDX-License-Identifier: MIT
// The POSIX workers' end, as a run of many boards waits for it.
#include <gtest/gtest.h>

#include <atomic>

#include "pause.h"
#include "platform.h"

namespace {

// Longer than any wake could take: a wait that lasts it was never woken.
constexpr int NEVER_WOKEN_MS = 60000;

void return_at_once(void *) {}

void return_when_let(void *context) {
  auto *let = static_cast<std::atomic<bool> *>(context);
  while (!let->load()) pause_ms(1);
}

long long waited_ms() {
  const long long from = monotonic_ms();
  wait_for_a_worker_end(NEVER_WOKEN_MS);
  return monotonic_ms() - from;
}

TEST(WorkerEnd, WakesTheWaiterThoughItCameBeforeTheWait) {
  // Ended between the run's look at its boards and its wait.
  worker *w = start_worker(return_at_once, nullptr);
  ASSERT_NE(w, nullptr);
  join_worker(w);
  EXPECT_LT(waited_ms(), NEVER_WOKEN_MS);
}

TEST(WorkerEnd, WakesTheWaiterWhenItComesDuringTheWait) {
  std::atomic<bool> let{false};
  worker *w = start_worker(return_when_let, &let);
  ASSERT_NE(w, nullptr);
  // Wakes that earlier cases left are taken first.
  wait_for_a_worker_end(0);
  let.store(true);
  EXPECT_LT(waited_ms(), NEVER_WOKEN_MS);
  join_worker(w);
}

}  // namespace
