// SPDX-License-Identifier: MIT
// SHA-256 from Windows' own cryptography (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "platform.h"

struct sha256_state {
  BCRYPT_ALG_HANDLE algorithm;
  BCRYPT_HASH_HANDLE hash;
  bool failed;  // a piece was not taken: no digest rather than a wrong one
};

sha256_state *sha256_start() {
  auto *state = static_cast<sha256_state *>(calloc(1, sizeof(sha256_state)));
  if (state == nullptr) return nullptr;
  if (BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    free(state);
    return nullptr;
  }
  if (BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    BCryptCloseAlgorithmProvider(state->algorithm, 0);
    free(state);
    return nullptr;
  }
  return state;
}

void sha256_add(sha256_state *state, const unsigned char *bytes, size_t length) {
  if (state == nullptr) return;
  // BCrypt only reads the input; its signature is not const.
  if (BCryptHashData(state->hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(length), 0) != 0) {
    state->failed = true;
  }
}

void sha256_finish(sha256_state *state, char (&hex)[SHA256_HEX_SIZE]) {
  hex[0] = '\0';
  if (state == nullptr) return;
  unsigned char digest[32];
  if (BCryptFinishHash(state->hash, digest, sizeof digest, 0) == 0 && !state->failed) {
    for (size_t i = 0; i < sizeof digest; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  BCryptDestroyHash(state->hash);
  BCryptCloseAlgorithmProvider(state->algorithm, 0);
  free(state);
}
