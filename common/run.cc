#include "run.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "args.h"
#include "fwload.h"
#include "protocol.h"

namespace {

// A directory opens for reading on some systems and then fails at the first
// read, after the device was erased; refuse it before any USB activity.
FILE *open_firmware(const char *path) {
  FILE *file = fopen(path, "rb");
  std::error_code ec;
  if (file != nullptr && std::filesystem::is_directory(path, ec)) {
    fclose(file);
    return nullptr;
  }
  return file;
}

int run_dialogue(usb_link *link, const flash_args &args, FILE *firmware) {
  fprintf(stderr, "continuing with flashing\n");
  if (!send_erase(link, args.erase_all)) return 1;
  if (args.mode == MODE_ERASE) return 0;

  // Zero-filled so that a short first block carries zeros after the image.
  unsigned char block[BLOCK_SIZE] = {};
  switch (upload_blocks(link, firmware, block)) {
    case UPLOAD_DONE:
      send_end(link);
      return 0;
    case UPLOAD_READ_FAILED:
      fprintf(stderr, "cannot read firmware %s\n", args.firmware_path);
      return 1;
    case UPLOAD_WRITE_FAILED:
      break;
  }
  return 1;
}

}  // namespace

int run_fwload(int argc, char **argv) {
  if (argc < 2) {
    // An exec with an empty argument vector has no program name to show.
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "fwload";
    fprintf(stderr, "Usage: %s signed_firmware.bin [all] [serial]\n", program);
    fprintf(stderr, "Usage: %s erase [all] [serial]\n", program);
    return 1;
  }
  const flash_args args = parse_args(argc, argv);

  FILE *firmware = nullptr;
  if (args.mode == MODE_FLASH) {
    firmware = open_firmware(args.firmware_path);
    if (firmware == nullptr) {
      fprintf(stderr, "cannot open firmware %s\n", args.firmware_path);
      return 1;
    }
  }

  usb_link *link = open_with_retry(args.serial);
  if (link == nullptr) {
    if (firmware != nullptr) fclose(firmware);
    return 1;
  }
  const int status = run_dialogue(link, args, firmware);
  close_link(link);
  if (firmware != nullptr) fclose(firmware);
  return status;
}
