// SPDX-License-Identifier: MIT
#include <sha256.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"

// Computes a SHA-256 digest piece by piece through libmd. The caller owns the state from
// sha256_start until sha256_finish, which writes the hex text and frees it. A failed allocation
// gives a null state, which adds nothing and finishes as empty text.
struct sha256_state {
  SHA2_CTX context;
};

sha256_state *sha256_start() {
  auto *state = static_cast<sha256_state *>(calloc(1, sizeof(sha256_state)));
  if (state != nullptr) SHA256Init(&state->context);
  return state;
}

void sha256_add(sha256_state *state, const unsigned char *bytes, size_t length) {
  if (state != nullptr) SHA256Update(&state->context, bytes, length);
}

void sha256_finish(sha256_state *state, char (&hex)[SHA256_HEX_SIZE]) {
  hex[0] = '\0';
  if (state == nullptr) return;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256Final(digest, &state->context);
  for (size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  free(state);
}
