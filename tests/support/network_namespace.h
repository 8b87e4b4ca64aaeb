// Network tests that need interfaces of their own (a veth pair, an address
// without a broadcast address, no default route) run inside a network
// namespace that holds nothing else: nothing is sent on a real network.
#pragma once

#include "base/thread_context.h"
#include "support/run_shell.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kel::test {

// Runs `body` on a thread of its own inside a new network namespace, after
// the shell commands `setUp` (ip ...) have run there; loopback is up. Returns
// why that was not possible (to skip the test), or "" after running `body`.
inline std::string inNetworkNamespace(const std::string& setUp, const std::function<void()>& body) {
  if (::geteuid() != 0) return "creating a network namespace needs root";
  if (!haveTool("ip -V")) return "the ip tool (Debian package iproute2) is missing";
  std::string skipReason;
  // The body's console lines go where this thread's go.
  std::thread thread(withThreadContext([&] {
    // Only this thread, and what it starts, moves to the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      skipReason = "unshare(CLONE_NEWNET) is not permitted here";
      return;
    }
    const auto made = runShell("ip link set lo up && " + setUp + " 2>&1");
    if (made.exitCode != 0) {
      skipReason = "cannot set up the namespace's interfaces: " + made.out;
      return;
    }
    body();
  }));
  thread.join();
  return skipReason;
}

// Listens on UDP port 49090 of every address of the namespace it is made in,
// and tells to which address each datagram was sent.
class AnnouncementReceiver {
 public:
  struct Datagram {
    std::string payload;
    std::string destination;  // the address the datagram was sent to
  };

  AnnouncementReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(49090);
    if (fd_ < 0 || ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind port 49090 in the namespace");
    }
  }
  ~AnnouncementReceiver() { ::close(fd_); }
  AnnouncementReceiver(const AnnouncementReceiver&) = delete;
  AnnouncementReceiver& operator=(const AnnouncementReceiver&) = delete;

  std::optional<Datagram> receiveDatagram(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[2048];
    alignas(cmsghdr) char control[256];
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const auto size = ::recvmsg(fd_, &message, 0);
    if (size < 0) return std::nullopt;
    Datagram datagram{std::string(buffer, static_cast<std::size_t>(size)), ""};
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
         item = CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(item), sizeof info);
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      datagram.destination = text;
    }
    return datagram;
  }

  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    auto datagram = receiveDatagram(timeout);
    if (!datagram) return std::nullopt;
    return std::move(datagram->payload);
  }

  void drain() {
    while (receive(std::chrono::milliseconds(0))) {
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace kel::test
