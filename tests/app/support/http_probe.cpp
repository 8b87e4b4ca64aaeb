/*
 * Uses raw POSIX sockets on IPv4 loopback. httpStatus connects, sends one GET and reads the status
 * code from the first bytes of the reply. PortBlocker binds and listens on a port for its
 * lifetime, so a second bind to it fails.
 */
#include "support/http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace kel::test {
namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::optional<int> httpStatus(unsigned short port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // A 10 second receive timeout makes recv fail instead of blocking forever when a server accepts
  // but never answers.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const auto address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The send result is ignored. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and a
  // failed send then shows up as recv returning nothing.
  [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // At most 63 bytes are read and the last byte stays zero, so sscanf gets a terminated string.
  // For example, "HTTP/1.1 404 Not Found" gives 404, while an HTTP/1.0 status line gives nothing.
  char head[64] = {};
  const auto received = ::recv(fd, head, sizeof head - 1, 0);
  ::close(fd);
  int status = 0;
  if (received <= 0 || std::sscanf(head, "HTTP/1.1 %d", &status) != 1) return std::nullopt;
  return status;
}

PortBlocker::PortBlocker(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = loopback(port);
  // If bind or listen fails, the socket is closed and fd_ becomes -1, so holding() reports false.
  // If socket itself failed, fd_ is already negative.
  if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                   ::listen(fd_, 4) != 0)) {
    ::close(fd_);
    fd_ = -1;
  }
}

PortBlocker::~PortBlocker() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kel::test
