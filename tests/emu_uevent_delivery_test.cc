// SPDX-License-Identifier: MIT
// The emulator's sendmsg(): a datagram to an event socket whose program has
// gone counts as delivered; every other failure stays a failure.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A sender connected to a listener that has then gone, as umockdev's is
// when the program ends between its connect and its send.
int sender_to_gone_listener(const std::string &path) {
  const int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const auto *any = reinterpret_cast<const sockaddr *>(&address);
  if (bind(listener, any, sizeof address) != 0) return -1;
  const int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (connect(sender, any, sizeof address) != 0) return -1;
  close(listener);
  return sender;
}

ssize_t send_two_parts(int fd) {
  char head[8] = "libudev", body[24] = "ACTION=remove";
  iovec parts[2] = {{head, sizeof head}, {body, sizeof body}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  return sendmsg(fd, &message, 0);
}

TEST(UeventDelivery, AListenerThatHasGoneTakesTheWholeDatagram) {
  char dir[] = "/tmp/fwload-uevent-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/event1";
  const int sender = sender_to_gone_listener(path);
  ASSERT_GE(sender, 0) << strerror(errno);
  EXPECT_EQ(send_two_parts(sender), 32);
  close(sender);
  unlink(path.c_str());
  rmdir(dir);
}

TEST(UeventDelivery, OtherFailuresStayFailures) {
  errno = 0;
  EXPECT_EQ(send_two_parts(-1), -1);
  EXPECT_EQ(errno, EBADF);
  // A refusal on a socket that is not a local one is not the testbed's.
  const int inet = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(inet, 0);
  errno = 0;
  EXPECT_EQ(send_two_parts(inet), -1);  // no address to send to
  EXPECT_NE(errno, 0);
  close(inet);
}

}  // namespace
