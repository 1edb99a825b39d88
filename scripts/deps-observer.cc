// SPDX-License-Identifier: MIT
// Records the path of every file opened through the given mounts, each once,
// and the names that programs were started by, until SIGTERM or SIGINT; the
// deps stage of scripts/test-all.sh judges the list. Needs CAP_SYS_ADMIN
// (fanotify).
//
// Usage: deps-observer OUTPUT READY MOUNTPOINT...
//   OUTPUT  a line per file: its path, a tab, the program that opened it
//           first; and a line per name that a file was executed by: path,
//           program, name (argv[0]). '\', tab and newline are written as
//           \134, \011 and \012.
//   READY   created once every mark is in place
// On stop it prints one line of counts and its own CPU time on stderr.
// Exit status: 0 stopped cleanly, 1 a mark or the output failed or events
// were lost, 3 fanotify cannot be had here (not root, or no fanotify).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

namespace {

constexpr uint64_t watched = FAN_OPEN | FAN_OPEN_EXEC;

struct counts {
  unsigned long long events = 0;
  unsigned long long overflows = 0;
  unsigned long long unmarked = 0;  // ignore marks the kernel refused
};

std::string escaped(const char* path) {
  std::string out;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\') {
      out += "\\134";
    } else if (*p == '\t') {
      out += "\\011";
    } else if (*p == '\n') {
      out += "\\012";
    } else {
      out += *p;
    }
  }
  return out;
}

// Who opened it, for the reader of a failure: gone already, "?".
std::string program(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/comm", static_cast<int>(pid));
  FILE* f = std::fopen(name, "re");
  if (f == nullptr) return "?";
  char comm[64] = "?";
  if (std::fgets(comm, sizeof comm, f) == nullptr) std::strcpy(comm, "?");
  std::fclose(f);
  comm[std::strcspn(comm, "\n")] = '\0';
  return comm;
}

// The name a process executing `path` was started by (its argv[0]), once the
// execution has replaced the process: "" when it cannot be told. The loader
// and a script's file are never the process's own executable; for these the
// wait runs out at about a millisecond.
std::string exec_name(pid_t pid, const char* path) {
  char exe_link[64];
  char cmdline[64];
  std::snprintf(exe_link, sizeof exe_link, "/proc/%d/exe", static_cast<int>(pid));
  std::snprintf(cmdline, sizeof cmdline, "/proc/%d/cmdline", static_cast<int>(pid));
  const char* base = std::strrchr(path, '/');
  const bool loader = base != nullptr && std::strncmp(base + 1, "ld-linux", 8) == 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    char exe[4096 + 16];
    const ssize_t len = readlink(exe_link, exe, sizeof exe - 1);
    if (len <= 0) return "";
    exe[len] = '\0';
    if (std::strcmp(exe, path) == 0) {
      FILE* f = std::fopen(cmdline, "re");
      if (f == nullptr) return "";
      std::string argv0;
      for (int c = std::fgetc(f); c != EOF && c != '\0' && argv0.size() < 4096; c = std::fgetc(f)) {
        argv0 += static_cast<char>(c);
      }
      std::fclose(f);
      return argv0;
    }
    if (loader) return "";
    const timespec pause{0, 50000};  // 50 us
    nanosleep(&pause, nullptr);
  }
  return "";
}

// One read's worth of events; false when the output could not be written.
bool take_events(int fan, std::unordered_set<std::string>& seen,
                 std::unordered_set<std::string>& names, FILE* out, counts& n) {
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  for (;;) {
    const ssize_t len = read(fan, buffer, sizeof buffer);
    if (len < 0) return errno == EAGAIN || errno == EINTR;
    if (len == 0) return true;
    const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
    ssize_t left = len;
    for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      ++n.events;
      if ((event->mask & FAN_Q_OVERFLOW) != 0) ++n.overflows;
      if (event->fd < 0) continue;
      // Reported once: later plain opens of this inode are not queued at
      // all. Executions still are, for the names they are started by: a
      // command that is only a link (clang++ to clang-14) is opened as
      // its target.
      const bool exec = (event->mask & FAN_OPEN_EXEC) != 0;
      if ((event->mask & FAN_OPEN) != 0 &&
          fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK | FAN_MARK_IGNORED_SURV_MODIFY,
                        FAN_OPEN, event->fd, nullptr) != 0) {
        ++n.unmarked;
      }
      char link[64];
      char path[4096 + 16];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
      const ssize_t plen = readlink(link, path, sizeof path - 1);
      close(event->fd);
      if (plen <= 0) continue;
      path[plen] = '\0';
      // Opened, then deleted before we looked: the name it had is what counts.
      constexpr char deleted[] = " (deleted)";
      const size_t dlen = sizeof deleted - 1;
      if (static_cast<size_t>(plen) > dlen && std::strcmp(path + plen - dlen, deleted) == 0) {
        path[plen - dlen] = '\0';
      }
      std::string line;
      if (seen.insert(path).second) {
        line = escaped(path) + "\t" + escaped(program(event->pid).c_str()) + "\n";
      }
      if (exec) {
        const std::string name = exec_name(event->pid, path);
        if (!name.empty() && names.insert(std::string(path) + '\0' + name).second) {
          line += escaped(path) + "\t" + escaped(program(event->pid).c_str()) + "\t" +
                  escaped(name.c_str()) + "\n";
        }
      }
      if (!line.empty() && std::fputs(line.c_str(), out) == EOF) return false;
    }
  }
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT READY MOUNTPOINT...\n", argv[0]);
    return 2;
  }
  const int fan = fanotify_init(FAN_CLASS_NOTIF | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS |
                                    FAN_CLOEXEC | FAN_NONBLOCK,
                                // Non-blocking: an event on a FIFO must not wait for a writer.
                                O_RDONLY | O_LARGEFILE | O_CLOEXEC | O_NONBLOCK);
  if (fan < 0) {
    std::fprintf(stderr, "deps-observer: fanotify: %s\n", std::strerror(errno));
    return 3;
  }
  // Mount marks: within a mount namespace of its own, only the processes
  // there (this test run) reach these mounts. The same mount twice is one mark.
  for (int i = 3; i < argc; ++i) {
    if (fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_MOUNT, watched, AT_FDCWD, argv[i]) != 0) {
      std::fprintf(stderr, "deps-observer: mark %s: %s\n", argv[i], std::strerror(errno));
      return errno == EPERM ? 3 : 1;
    }
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int sig = signalfd(-1, &stop, SFD_CLOEXEC);
  FILE* out = std::fopen(argv[1], "we");
  if (sig < 0 || out == nullptr) {
    std::fprintf(stderr, "deps-observer: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> names;
  seen.reserve(1 << 17);
  counts n;
  const int ready = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ready < 0) {
    std::fprintf(stderr, "deps-observer: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  close(ready);

  bool ok = true;
  pollfd fds[2] = {{fan, POLLIN, 0}, {sig, POLLIN, 0}};
  while (ok) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) ok = take_events(fan, seen, names, out, n);
    if ((fds[1].revents & POLLIN) != 0) break;
  }
  // What was opened just before the stop is still queued.
  if (ok) ok = take_events(fan, seen, names, out, n);
  if (std::fclose(out) != 0) ok = false;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr,
               "deps-observer: %llu events, %zu files, %zu names of executed files, "
               "%llu overflows, %llu unmarked; cpu %.2f s user, %.2f s system; max rss %ld KiB\n",
               n.events, seen.size(), names.size(), n.overflows, n.unmarked, seconds(usage.ru_utime),
               seconds(usage.ru_stime), usage.ru_maxrss);
  if (!ok) std::fprintf(stderr, "deps-observer: writing %s failed\n", argv[1]);
  return ok && n.overflows == 0 ? 0 : 1;
}
