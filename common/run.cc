#include "run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "args.h"
#include "fwload.h"
#include "protocol.h"

#ifndef FWLOAD_VERSION
#define FWLOAD_VERSION "unknown"
#endif

namespace {

void print_usage(FILE *out, const char *program) {
  fprintf(out, "Usage: %s signed_firmware.bin [all] [serial]\n", program);
  fprintf(out, "Usage: %s erase [all] [serial]\n", program);
}

void print_help(const char *program) {
  print_usage(stdout, program);
  printf(
      "\n"
      "Loads a signed firmware image into a USB bootloader, or only erases it.\n"
      "\n"
      "  signed_firmware.bin  the image, sent as it is in 2048-byte blocks\n"
      "                       (at most 119); a file named like a word below\n"
      "                       is given with a directory, as ./erase\n"
      "  erase                erase only; no image is sent\n"
      "  all                  the full erase, 0xE2 instead of 0xE1 (second place\n"
      "                       only)\n"
      "  serial               choose the device whose serial is exactly this\n"
      "  --list               list the connected bootloaders\n"
      "  --version            print the version\n"
      "  --help, -h           print this help\n"
      "\n"
      "Exit status: 0 when the run completed, 1 on any failure.\n");
}

// A directory opens for reading on some systems and then fails at the first
// read, after the device was erased; refuse it before any USB activity.
FILE *open_firmware(const char *path) {
  FILE *file = fopen(path, "rb");
  struct stat st {};
  if (file != nullptr && stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR) {
    fclose(file);
    return nullptr;
  }
  // Unbuffered: each block is read straight into the block buffer, with no
  // copy through the stream's own buffer.
  if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Blocks the upload will send, for the progress line; -1 when the size
// cannot be known beforehand (a pipe, a device).
int expected_blocks(const char *path) {
  struct stat st {};
  if (stat(path, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) return -1;
  const auto blocks = (static_cast<unsigned long long>(st.st_size) + BLOCK_SIZE - 1) / BLOCK_SIZE;
  return blocks < MAX_BLOCKS ? static_cast<int>(blocks) : MAX_BLOCKS;
}

int run_dialogue(usb_link *link, const flash_args &args, FILE *firmware) {
  fprintf(stderr, "continuing with flashing\n");
  progress line{stderr, -1, false};
  progress *shown = stderr_is_terminal() ? &line : nullptr;
  if (shown != nullptr && args.mode == MODE_FLASH) {
    line.total_blocks = expected_blocks(args.firmware_path);
  }

  if (!send_erase(link, args.erase_all, shown)) return 1;
  if (args.mode == MODE_ERASE) {
    progress_clear(shown);
    return 0;
  }
  // Zero-filled so that a short first block carries zeros after the image.
  unsigned char block[BLOCK_SIZE] = {};
  const upload_result result = upload_blocks(link, firmware, block, shown);
  progress_clear(shown);
  switch (result) {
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

// Words that stand in the image's place and do something else; a file of
// that name is given with a directory in front.
bool run_other_word(const char *word, const char *program, int *status) {
  if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0) {
    print_help(program);
    *status = 0;
  } else if (strcmp(word, "--version") == 0) {
    printf("%s %s\n", PROGRAM_NAME, FWLOAD_VERSION);
    *status = 0;
  } else if (strcmp(word, "--list") == 0) {
    const bool found = list_bootloaders() > 0;
    if (!found) fprintf(stderr, "no bootloader found\n");
    *status = found ? 0 : 1;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int run_fwload(int argc, char **argv) {
  // An exec with an empty argument vector has no program name to show.
  const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : PROGRAM_NAME;
  if (argc < 2) {
    print_usage(stderr, program);
    return 1;
  }
  int status = 1;
  if (run_other_word(argv[1], program, &status)) return status;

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
  if (link != nullptr) {
    status = run_dialogue(link, args, firmware);
    close_link(link);
  }
  if (firmware != nullptr) fclose(firmware);
  return status;
}
