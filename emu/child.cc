// SPDX-License-Identifier: MIT
#include "child.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace {

std::string name_of(const std::string &variable) {
  return variable.substr(0, variable.find('='));
}

// The command starts with every signal's default action and none blocked,
// whatever we inherited or set: exec keeps an ignored signal ignored (GLib
// ignores SIGPIPE in us; posix_spawn() leaves libc's own signals ignored in
// what it starts) and keeps the mask. The kernel's call, as libc's
// sigaction() refuses its own signals; between fork and exec only
// async-signal-safe calls. SIGKILL and SIGSTOP refuse, and are default.
void plain_signals() {
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } plain{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    syscall(SYS_rt_sigaction, sig, &plain, nullptr, sizeof plain.mask);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

child_start start_command(char **argv, bool unprivileged,
                          const std::vector<std::string> &extra) {
  // Made before the fork: the child of a threaded process may not allocate.
  std::vector<std::string> names;
  names.reserve(extra.size());
  for (const std::string &e : extra) names.push_back(name_of(e));
  std::vector<char *> envp;
  for (char **v = environ; *v != nullptr; ++v) {
    bool replaced = false;
    for (const std::string &n : names) {
      replaced = replaced || name_of(*v) == n;
    }
    if (!replaced) envp.push_back(*v);
  }
  for (const std::string &e : extra) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // The exec's errno comes back through a pipe that closes on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  const pid_t pid = fork();
  if (pid < 0) {
    const int e = errno;
    close(report[0]);
    close(report[1]);
    return {-1, e};
  }
  if (pid == 0) {
    close(report[0]);
    plain_signals();
    if (unprivileged) {
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    execvpe(argv[0], argv, envp.data());
    const int e = errno;
    if (write(report[1], &e, sizeof e) < 0) _exit(127);
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  ssize_t got;
  do {
    got = read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e)) {
    waitpid(pid, nullptr, 0);
    return {-1, e};
  }
  return {pid, 0};
}

int wait_command(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 125;
}
