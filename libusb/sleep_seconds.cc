// SPDX-License-Identifier: MIT
#include <chrono>
#include <thread>

#include "transport.h"

// Blocks only the calling thread, for at least the given time.
void sleep_seconds(unsigned seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
}
