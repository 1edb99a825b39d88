// SPDX-License-Identifier: MIT
// Runs a command in the process state a case needs, which a shell cannot
// give it (a signal ignored at a shell's start stays ignored there):
//   exec_with [--default SIG]... [--ignore SIG]... [--pending SIG]...
//             [--fsize BYTES] -- COMMAND [ARG]...
// --default: the signal's default action (PIPE, INT, ...); --ignore: the
// signal ignored, as nohup leaves SIGHUP; --pending: the signal blocked and
// raised, so that it waits for the command to unblock it; --fsize: the
// largest file the command may write (RLIMIT_FSIZE).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int signal_named(const char *name) {
  const struct {
    const char *name;
    int number;
  } known[] = {{"PIPE", SIGPIPE}, {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
  for (const auto &k : known) {
    if (strcmp(k.name, name) == 0) return k.number;
  }
  fprintf(stderr, "exec_with: unknown signal %s\n", name);
  exit(125);
}

}  // namespace

int main(int argc, char **argv) {
  int i = 1;
  for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (strcmp(argv[i], "--default") == 0) {
      signal(signal_named(argv[i + 1]), SIG_DFL);
    } else if (strcmp(argv[i], "--ignore") == 0) {
      signal(signal_named(argv[i + 1]), SIG_IGN);
    } else if (strcmp(argv[i], "--pending") == 0) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal_named(argv[i + 1]));
      sigprocmask(SIG_BLOCK, &one, nullptr);
      raise(signal_named(argv[i + 1]));
    } else if (strcmp(argv[i], "--fsize") == 0) {
      const rlim_t bytes = strtoull(argv[i + 1], nullptr, 10);
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    } else {
      break;
    }
  }
  if (i + 1 >= argc || strcmp(argv[i], "--") != 0) {
    fprintf(stderr, "usage: exec_with [--default|--ignore|--pending SIG] [--fsize BYTES] -- COMMAND...\n");
    return 125;
  }
  execvp(argv[i + 1], argv + i + 1);
  perror("exec_with");
  return 127;
}
