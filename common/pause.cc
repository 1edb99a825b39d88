// SPDX-License-Identifier: MIT
#include "pause.h"

#include <chrono>
#include <thread>

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
