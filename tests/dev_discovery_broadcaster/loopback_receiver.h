// A UDP socket on 127.0.0.1 that collects the broadcaster's datagrams, so
// that tests never send anything onto the machine's real network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace kel::test {

struct Datagram {
  std::string payload;
  unsigned short sourcePort = 0;
  std::chrono::steady_clock::time_point arrival;
};

class LoopbackReceiver {
 public:
  LoopbackReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot open the loopback receiver");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackReceiver() { ::close(fd_); }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  unsigned short port() const { return port_; }

  // The next datagram, waiting at most `timeout` (zero: only what is queued).
  std::optional<Datagram> receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[2048];
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const auto size =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (size < 0) return std::nullopt;
    return Datagram{std::string(buffer, static_cast<std::size_t>(size)), ntohs(source.sin_port),
                    std::chrono::steady_clock::now()};
  }

  // Drops everything already queued.
  void drain() {
    while (receive(std::chrono::milliseconds(0))) {
    }
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace kel::test
