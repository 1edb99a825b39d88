// One line redrawn in place while erasing and uploading, for a person at a
// terminal. Scripts and logs never see it: the caller only makes one when
// standard error is a terminal, and it is cleared before every fixed
// message, so those lines stand as they are.
#ifndef FWLOAD_COMMON_PROGRESS_H
#define FWLOAD_COMMON_PROGRESS_H

#include <cstdio>

struct progress {
  FILE *out;
  int total_blocks;  // -1 when unknown
  bool drawn;        // a line is on screen
};

// Functions take null for "no progress shown".
void progress_erasing(progress *p);
void progress_block(progress *p, int block);
void progress_clear(progress *p);

#endif
