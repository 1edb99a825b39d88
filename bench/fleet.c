// SPDX-License-Identifier: MIT
/* Starts N copies of a command at the same moment, the i-th with "--port
 * BUS-i" in front of its arguments, waits for all and writes one line
 * about them: wall time from the start to the last reaping, CPU and peak
 * RSS summed over the copies, and the largest single peak.
 *
 *   bench-fleet OUT N BUS -- COMMAND [ARG]...
 *   bench-fleet OUT N PORT,PORT,... -- COMMAND [ARG]...
 *
 * The second form names each copy's port, for a bus whose ports are the
 * kernel's choice (as behind vhci-hcd).
 *
 * Each copy holds a different count of open descriptors before its exec:
 * the emulated bus names each program's uevent socket after a descriptor
 * number, and programs that start at once would collide. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* "BUS-I", or the i-th port of a list, into `out`, which holds at least
 * 32 bytes. */
static void port_text(const char *bus, int i, char *out) {
  size_t n = 0;
  if (strchr(bus, '-') != NULL) {
    for (int k = 1; k < i && bus != NULL; ++k) {
      bus = strchr(bus, ',');
      if (bus != NULL) ++bus;
    }
    while (bus != NULL && n < 31 && bus[n] != '\0' && bus[n] != ',') {
      out[n] = bus[n];
      ++n;
    }
    out[n] = '\0';
    return;
  }
  while (n < 20 && bus[n] != '\0') {
    out[n] = bus[n];
    ++n;
  }
  out[n++] = '-';
  char digits[4];
  int k = 0;
  do {
    digits[k++] = (char)('0' + i % 10);
    i /= 10;
  } while (i > 0 && k < 3);
  while (k > 0) out[n++] = digits[--k];
  out[n] = '\0';
}

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 6 || strcmp(argv[4], "--") != 0) {
    fprintf(stderr, "usage: bench-fleet OUT N BUS -- COMMAND [ARG]...\n");
    return 125;
  }
  const char *out_path = argv[1];
  char *end = NULL;
  const long count = strtol(argv[2], &end, 10);
  const int n = *end == '\0' && count >= 1 && count <= 127 ? (int)count : 0;
  const char *bus = argv[3];
  char **command = argv + 5;
  const int words = argc - 5;
  if (n == 0) return 125;
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return 125;
  pid_t children[127];
  for (int i = 1; i <= n; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
      close(gate[1]);
      for (int k = 0; k < i; ++k) {
        if (open("/dev/null", O_RDONLY) < 0) _exit(121);
      }
      char port[32];
      port_text(bus, i, port);
      char **args = calloc((size_t)words + 3, sizeof *args);
      if (args == NULL) _exit(125);
      args[0] = command[0];
      args[1] = "--port";
      args[2] = port;
      for (int w = 1; w < words; ++w) args[w + 2] = command[w];
      char go;
      if (read(gate[0], &go, 1) < 0) _exit(122);
      execvp(args[0], args);
      _exit(127);
    }
    children[i - 1] = pid;
  }
  close(gate[0]);
  const long long start = now_ns();
  close(gate[1]);
  long long cpu_us = 0;
  long rss_sum = 0;
  long rss_max = 0;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    int status = 0;
    struct rusage ru;
    while (wait4(children[i], &status, 0, &ru) < 0) {
      if (errno != EINTR) return 125;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    cpu_us += ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec +
              ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec;
    rss_sum += ru.ru_maxrss;
    if (ru.ru_maxrss > rss_max) rss_max = ru.ru_maxrss;
  }
  const long long wall = now_ns() - start;
  FILE *out = fopen(out_path, "w");
  if (out == NULL) return 125;
  fprintf(out, "wall_us=%lld cpu_us=%lld maxrss_sum_kb=%ld maxrss_max_kb=%ld failed=%d\n",
          wall / 1000, cpu_us, rss_sum, rss_max, failed);
  fclose(out);
  return failed == 0 ? 0 : 1;
}
