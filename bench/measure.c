// SPDX-License-Identifier: MIT
/* Runs a command and writes one line about it to a file: wall time from
 * fork to reaping, user and system CPU and peak RSS of the command alone
 * (microsecond resolution, which time(1)'s format lacks).
 *
 *   bench-measure OUT [-p FIRST_WRITE_SO] -- COMMAND [ARG]...
 *
 * With -p the command runs with that library preloaded in front of the
 * others; this program notes the moment of the exec (exec_ns=, monotonic
 * nanoseconds) and the library that of the first bulk submission. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench-measure OUT [-p LIB] -- COMMAND [ARG]...\n");
    return 125;
  }
  const char *out_path = argv[1];
  const char *shim = NULL;
  int i = 2;
  if (strcmp(argv[i], "-p") == 0) {
    shim = argv[i + 1];
    i += 2;
  }
  if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    fprintf(stderr, "bench-measure: no command\n");
    return 125;
  }
  char **command = argv + i + 1;

  /* Emptied now: the preloaded library appends to it when the command ends. */
  FILE *out = fopen(out_path, "w");
  if (out == NULL || fclose(out) != 0) {
    perror("bench-measure");
    return 125;
  }

  const long long start = now_ns();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("bench-measure: fork");
    return 125;
  }
  if (pid == 0) {
    if (shim != NULL) {
      const char *old = getenv("LD_PRELOAD");
      char *preload = NULL;
      if (asprintf(&preload, "%s%s%s", shim, old ? ":" : "", old ? old : "") < 0)
        _exit(125);
      setenv("LD_PRELOAD", preload, 1);
      setenv("FWBENCH_OUT", out_path, 1);
      FILE *stamp = fopen(out_path, "a");
      if (stamp == NULL) _exit(125);
      fprintf(stamp, "exec_ns=%lld\n", now_ns());
      fclose(stamp);
    }
    execvp(command[0], command);
    perror("bench-measure: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("bench-measure: wait");
      return 125;
    }
  }
  const long long wall = now_ns() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  out = fopen(out_path, "a");
  if (out == NULL) return 125;
  fprintf(out, "wall_us=%lld user_us=%lld sys_us=%lld maxrss_kb=%ld status=%d\n",
          wall / 1000,
          ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec,
          ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec, ru.ru_maxrss,
          code);
  fclose(out);
  return code;
}
