// SPDX-License-Identifier: MIT
#include "image.h"

#include <cstdlib>

bool load_image(FILE *file, image_data *image) {
  *image = image_data{};
  image->bytes = static_cast<unsigned char *>(malloc(IMAGE_MAX_BYTES));
  sha256_state *hash = sha256_start();
  bool read = image->bytes != nullptr;
  while (read && image->size < IMAGE_MAX_BYTES) {
    const size_t got = fread(image->bytes + image->size, 1, IMAGE_MAX_BYTES - image->size, file);
    sha256_add(hash, image->bytes + image->size, got);
    image->size += got;
    if (got == 0) break;
  }
  // A longer file: the rest is not sent, but it is part of the file.
  read = read && ferror(file) == 0 && hash_rest(file, hash);
  sha256_finish(hash, image->sha256);
  if (!read) free_image(image);
  return read;
}

void free_image(image_data *image) {
  free(image->bytes);
  *image = image_data{};
}

int image_blocks_of(unsigned long long size) {
  const unsigned long long blocks = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
  return blocks < MAX_BLOCKS ? static_cast<int>(blocks) : MAX_BLOCKS;
}

bool hash_rest(FILE *file, sha256_state *hash) {
  unsigned char piece[BLOCK_SIZE];
  for (;;) {
    const size_t got = fread(piece, 1, sizeof piece, file);
    sha256_add(hash, piece, got);
    if (got < sizeof piece) return ferror(file) == 0;
  }
}
