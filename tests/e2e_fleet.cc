// SPDX-License-Identifier: MIT
// Starts one fwload-libusb per board at the same moment and waits for all:
//   e2e_fleet DIR N PROGRAM [ARG]...
// Child i (from 1) runs PROGRAM ARG... DIR/image-i BOARD-i (i in two
// digits), with its output in DIR/out-i and DIR/err-i; its exit status
// goes to DIR/status-i.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string board_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "BOARD-%02d", i);
  return name;
}

[[noreturn]] void run_child(const std::string &dir, int i, int start_gate,
                            const std::vector<std::string> &program) {
  const std::string n = std::to_string(i);
  const int out = open((dir + "/out-" + n).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open((dir + "/err-" + n).c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
  // The emulated uevent socket is named after its descriptor number, and
  // programs that start at once would pick the same number and collide:
  // hold a different count of descriptors in each.
  for (int k = 0; k < i; ++k) {
    if (open("/dev/null", O_RDONLY) < 0) _exit(121);
  }
  char go = 0;
  if (read(start_gate, &go, 1) < 0) _exit(122);
  std::vector<std::string> words = program;
  words.push_back(dir + "/image-" + n);
  words.push_back(board_name(i));
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: e2e_fleet DIR N PROGRAM [ARG]...\n");
    return 2;
  }
  const std::string dir = argv[1];
  char *end = nullptr;
  const long count = strtol(argv[2], &end, 10);
  if (*end != '\0' || count < 1 || count > 127) {
    fprintf(stderr, "e2e_fleet: N must be from 1 to 127\n");
    return 2;
  }
  const std::vector<std::string> program(argv + 3, argv + argc);
  // Every child waits on the pipe; closing it starts them all.
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return 2;
  std::vector<pid_t> children;
  for (int i = 1; i <= static_cast<int>(count); ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      close(gate[1]);
      run_child(dir, i, gate[0], program);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (int i = 1; i <= static_cast<int>(count); ++i) {
    int status = 0;
    waitpid(children[static_cast<size_t>(i) - 1], &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status)
                                       : 128 + WTERMSIG(status);
    FILE *f = fopen((dir + "/status-" + std::to_string(i)).c_str(), "w");
    if (f == nullptr) return 2;
    fprintf(f, "%d\n", code);
    if (fclose(f) != 0) return 2;
  }
  return 0;
}
