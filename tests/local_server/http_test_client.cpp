/*
 * A blocking HTTP/1.1 client on raw loopback sockets for the server tests. Every read goes through
 * buffered_, which fill() tops up with one recv at a time. readLine, readResponse, readBytes and
 * readUntil take what they need from its front and leave the rest for the next call, so pipelined
 * answers are read in order. Because quietFor and closedByServer poll the socket directly, they
 * first look at or drop buffered_.
 */
#include "local_server/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace kel::test {

TestConnection::TestConnection(unsigned short port, std::chrono::milliseconds timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is built before the descriptor is checked, which is harmless. A failed socket()
  // and a refused connect both surface as std::runtime_error, as the stop test expects.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  setReadTimeout(timeout);
}

void TestConnection::setReadTimeout(std::chrono::milliseconds timeout) {
  timeval limit{};
  // The milliseconds are split into seconds and microseconds, so 1500 ms gives 1 s and 500'000 µs.
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

TestConnection::~TestConnection() {
  ::close(fd_);
}

void TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, so it becomes an error
    // return instead. The loop then resends any part the kernel did not take.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool TestConnection::fill() {
  char chunk[65536];
  // recv returns -1 when SO_RCVTIMEO expires and 0 at the end of the stream. Both count as no
  // data, so a timeout ends a read just as a close does.
  const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffered_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::string TestConnection::readLine() {
  std::size_t end;
  // The search restarts from the front after each fill, so a "\r\n" split across two chunks is
  // still found.
  while ((end = buffered_.find("\r\n")) == std::string::npos) {
    if (!fill()) throw std::runtime_error("connection ended in a head: " + buffered_);
  }
  auto line = buffered_.substr(0, end);
  // Drops the line together with its CRLF, so the buffer starts at the next line.
  buffered_.erase(0, end + 2);
  return line;
}

HttpResponse TestConnection::readResponse(bool afterHead) {
  HttpResponse response;
  const auto statusLine = readLine();
  if (statusLine.rfind("HTTP/1.1 ", 0) != 0)
    throw std::runtime_error("bad status line: " + statusLine);
  // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
  response.status = std::stoi(statusLine.substr(9, 3));
  // An empty line ends the head. A repeated field name keeps only its last value.
  for (auto line = readLine(); !line.empty(); line = readLine()) {
    const auto colon = line.find(':');
    auto name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto value = line.substr(colon + 1);
    // Only leading spaces are stripped; trailing ones stay in the value.
    value.erase(0, value.find_first_not_of(' '));
    response.headers[name] = value;
  }
  // No body after HEAD, with an interim (1xx) answer, or with 304.
  if (afterHead || response.status < 200 || response.status == 304) return response;
  // A missing Content-Length gives an empty string here, which makes std::stoull throw
  // std::invalid_argument.
  const auto length = static_cast<std::size_t>(std::stoull(response.header("content-length")));
  response.body = readBytes(length);
  if (response.body.size() != length) throw std::runtime_error("connection ended in a body");
  return response;
}

std::string TestConnection::readBytes(std::size_t count) {
  // Fills until enough is buffered or a read ends the stream or times out. The result may be
  // shorter than count, and the callers compare sizes to notice this.
  while (buffered_.size() < count && fill()) {
  }
  const auto taken = std::min(count, buffered_.size());
  auto bytes = buffered_.substr(0, taken);
  buffered_.erase(0, taken);
  return bytes;
}

std::string TestConnection::readUntil(std::string_view terminator) {
  std::size_t end;
  while ((end = buffered_.find(terminator)) == std::string::npos) {
    if (!fill()) throw std::runtime_error("connection ended or timed out after: " + buffered_);
  }
  // The returned text includes the terminator, and only that much leaves the buffer.
  auto text = buffered_.substr(0, end + terminator.size());
  buffered_.erase(0, end + terminator.size());
  return text;
}

bool TestConnection::quietFor(std::chrono::milliseconds wait) {
  // Bytes already buffered mean something has arrived, so the answer is false without polling.
  if (!buffered_.empty()) return false;
  pollfd ready{fd_, POLLIN, 0};
  // poll returns 0 only when the wait ran out with nothing readable. Data, a close or an error all
  // give a nonzero result.
  return ::poll(&ready, 1, static_cast<int>(wait.count())) == 0;
}

bool TestConnection::closedByServer(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  // Anything still buffered is thrown away, so only the end of the stream counts.
  buffered_.clear();
  for (;;) {
    // The remaining time is recomputed on each pass, so draining many chunks still ends by the
    // same deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
    char chunk[65536];
    // Readable data is read and dropped; only a read of zero or an error counts as closed.
    if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;  // end of stream or reset
  }
}

HttpResponse httpRequest(unsigned short port, std::string_view target, std::string_view method) {
  TestConnection connection(port);
  // "Connection: close" asks the server to end the connection after this one answer.
  connection.send(std::string(method) + " " + std::string(target) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Only HEAD answers come without a body, so the method decides whether readResponse reads one.
  return connection.readResponse(method == "HEAD");
}

}  // namespace kel::test
