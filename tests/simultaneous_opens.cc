// SPDX-License-Identifier: MIT
// Threads of one program open one device node at the same moment, round
// after round, and each asks its open file one ioctl that only the
// emulator answers (releasing an interface the device does not have:
// EINVAL); an open the emulation lost reaches the node itself and gets
// ENOTTY. Prints "opens=N lost=M" and exits 0 once every round is done.
//   simultaneous_opens NODE THREADS ROUNDS
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct shared_state {
  const char *node;
  int rounds;
  pthread_barrier_t start;  // all open together
  pthread_barrier_t done;   // all have asked before any closes
  std::atomic<int> opens{0};
  std::atomic<int> lost{0};
  std::atomic<int> failed{0};  // opens refused, which no case expects
};

void open_rounds(shared_state &s) {
  for (int round = 0; round < s.rounds; ++round) {
    pthread_barrier_wait(&s.start);
    const int fd = open(s.node, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ++s.opens;
      unsigned interface = 31;
      if (ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface) == 0 || errno != EINVAL) ++s.lost;
    } else {
      ++s.failed;
    }
    pthread_barrier_wait(&s.done);
    if (fd >= 0) close(fd);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: simultaneous_opens NODE THREADS ROUNDS\n");
    return 2;
  }
  shared_state s;
  s.node = argv[1];
  const int threads = static_cast<int>(strtol(argv[2], nullptr, 10));
  s.rounds = static_cast<int>(strtol(argv[3], nullptr, 10));
  if (threads < 1 || s.rounds < 1) return 2;
  pthread_barrier_init(&s.start, nullptr, static_cast<unsigned>(threads));
  pthread_barrier_init(&s.done, nullptr, static_cast<unsigned>(threads));
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) workers.emplace_back(open_rounds, std::ref(s));
  for (std::thread &w : workers) w.join();
  printf("opens=%d lost=%d failed=%d\n", s.opens.load(), s.lost.load(), s.failed.load());
  return 0;
}
