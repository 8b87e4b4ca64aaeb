// Clients that give up in the middle of a large answer, as download managers
// with several connections, `curl URL | head -c N` and closed browser tabs
// do. Each may cost its own connection, never the server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kel::test {

// A file far larger than what the socket buffers of both ends hold, so that
// the server is still sending when the client gives up. Sparse: it costs no
// disk and is read from the page cache as zeros.
inline void writeLargeSparseFile(const std::filesystem::path& path) {
  constexpr std::uintmax_t kSize = 64ull * 1024 * 1024;
  { std::ofstream create(path); }
  std::filesystem::resize_file(path, kSize);
}

// Connections that stopped reading mid-answer and stay open until this goes.
class StalledClients {
 public:
  StalledClients() = default;
  StalledClients(const StalledClients&) = delete;
  StalledClients& operator=(const StalledClients&) = delete;
  ~StalledClients() { closeAll(); }

  void add(int fd) { fds_.push_back(fd); }
  void closeAll() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

namespace abandoned {

inline int connectAndRequest(unsigned short port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads until `count` bytes have come; throws when the answer ends first or
// stalls for ten seconds.
inline void readAtLeast(int fd, std::size_t count) {
  char chunk[65536];
  for (std::size_t got = 0; got < count;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) throw std::runtime_error("the answer stalled");
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("the answer ended early");
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace abandoned

// Asks `rounds` times in each way for `target` (a large file) and gives up
// after its first 256 KiB: by a reset; by a half-close after the request and
// a close with unread bytes (the server, in CLOSE_WAIT, then gets EPIPE, the
// case that raised SIGPIPE); by a plain close with unread bytes; and by no
// longer reading, keeping the connection open in `stalled`.
inline void abandonDownloads(unsigned short port, const std::string& target, int rounds,
                             StalledClients& stalled) {
  constexpr std::size_t kTaken = 256 * 1024;
  for (int round = 0; round < rounds; ++round) {
    const int reset = abandoned::connectAndRequest(port, target);
    const int halfClosed = abandoned::connectAndRequest(port, target);
    const int closed = abandoned::connectAndRequest(port, target);
    const int stopped = abandoned::connectAndRequest(port, target);
    stalled.add(stopped);
    ::shutdown(halfClosed, SHUT_WR);
    for (const int fd : {reset, halfClosed, closed, stopped}) abandoned::readAtLeast(fd, kTaken);

    const linger abort{1, 0};
    ::setsockopt(reset, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(reset);
    ::close(halfClosed);
    ::close(closed);
  }
}

}  // namespace kel::test
