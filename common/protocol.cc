#include "protocol.h"

bool send_erase(usb_link *link, bool erase_all, progress *shown) {
  const unsigned char command = erase_all ? CMD_ERASE_ALL : CMD_ERASE;
  progress_erasing(shown);
  if (bulk_write(link, &command, 1, TIMEOUT_ERASE_MS) != 1) {
    progress_clear(shown);
    fprintf(stderr, "erase error\n");
    return false;
  }
  // The device may be busy erasing; whatever it does with this byte, the
  // upload goes on.
  const unsigned char post = POST_ERASE_BYTE;
  bulk_write(link, &post, 1, TIMEOUT_POST_ERASE_MS);
  return true;
}

upload_result upload_blocks(usb_link *link, FILE *file,
                            unsigned char (&block)[BLOCK_SIZE], progress *shown) {
  for (int n = 1; n <= MAX_BLOCKS; ++n) {
    const size_t got = fread(block, 1, BLOCK_SIZE, file);
    // A read error is not the end of the image: nothing of a failed read
    // goes to the device.
    if (ferror(file)) return UPLOAD_READ_FAILED;
    if (got == 0) return UPLOAD_DONE;
    // The whole buffer goes out whatever the read delivered: the device
    // expects fixed-size blocks.
    progress_block(shown, n);
    const unsigned char header[2] = {CMD_BLOCK, static_cast<unsigned char>(n)};
    if (bulk_write(link, header, 2, TIMEOUT_HEADER_MS) != 2 ||
        bulk_write(link, block, BLOCK_SIZE, TIMEOUT_DATA_MS) != BLOCK_SIZE) {
      progress_clear(shown);
      fprintf(stderr, "error during flashing\n");
      return UPLOAD_WRITE_FAILED;
    }
  }
  return UPLOAD_DONE;
}

void send_end(usb_link *link) {
  const unsigned char command = CMD_END;
  bulk_write(link, &command, 1, TIMEOUT_END_MS);
}
