#include "standin_machine.h"

#include <cstdint>

standin_machine standin;

HANDLE standin_new_handle() {
  // Small odd numbers: no real address, and never -1 or 0.
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1001 + 2 * standin.handles_made++));
}
