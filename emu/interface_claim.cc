// SPDX-License-Identifier: MIT
#include "interface_claim.h"

#include <cerrno>

namespace {

// usbfs keeps a file's claims in one word of bits.
constexpr unsigned CLAIM_BITS = 32;

void take(emu_device &d, UMockdevIoctlClient *client) {
  g_object_ref(client);
  d.owner = client;
}

}  // namespace

int claim_interface(emu_device &d, UMockdevIoctlClient *client,
                    unsigned interface) {
  if (interface == 0) ++d.claims;
  if (d.gone) return ENODEV;
  if (interface >= CLAIM_BITS) return EINVAL;
  // The device has interface 0 only.
  if (interface != 0) return ENOENT;
  if (d.owner == client) return 0;
  if (d.desc.busy || d.owner != nullptr) return EBUSY;
  take(d, client);
  return 0;
}

int release_interface(emu_device &d, UMockdevIoctlClient *client,
                      unsigned interface) {
  if (d.gone) return ENODEV;
  if (interface >= CLAIM_BITS || interface != 0 || d.owner != client) {
    return EINVAL;
  }
  release_all(d, client);
  return 0;
}

int use_interface(emu_device &d, UMockdevIoctlClient *client) {
  if (d.owner == client) return 0;
  if (d.desc.busy || d.owner != nullptr) return EBUSY;
  // The kernel claims it for the file and logs that the program did not.
  ++d.unclaimed_writes;
  take(d, client);
  return 0;
}

void release_all(emu_device &d, UMockdevIoctlClient *client) {
  if (d.owner != client || client == nullptr) return;
  d.owner = nullptr;
  g_object_unref(client);
}
