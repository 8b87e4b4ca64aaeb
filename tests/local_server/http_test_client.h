// A minimal blocking HTTP/1.1 client over loopback, written on plain sockets
// so that the tests see exactly the bytes on the wire.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kel::test {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

class TestConnection {
 public:
  // Connects to 127.0.0.1:port; reads give up after `timeout`.
  explicit TestConnection(unsigned short port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  void setReadTimeout(std::chrono::milliseconds timeout);
  void send(std::string_view bytes);
  // Reads one response; the body by its Content-Length, none after HEAD, for
  // an interim (1xx) answer or for 304.
  // Throws std::runtime_error when the connection ends first.
  HttpResponse readResponse(bool afterHead = false);
  // Reads up to `count` bytes (fewer when the connection ends).
  std::string readBytes(std::size_t count);
  // Reads through the first `terminator` and returns what came up to and
  // including it. Throws std::runtime_error when the connection ends or the
  // read times out first.
  std::string readUntil(std::string_view terminator);
  // True when nothing arrives within `wait` and the connection stays open.
  bool quietFor(std::chrono::milliseconds wait);
  // True when the server closes (or resets) the connection within `wait`,
  // after any bytes still queued have been read and dropped.
  bool closedByServer(std::chrono::milliseconds wait);

 private:
  bool fill();  // reads more into buffered_; false at the end of the stream
  std::string readLine();

  int fd_ = -1;
  std::string buffered_;
};

// One request on a fresh connection: "<method> <target> HTTP/1.1" with Host
// and "Connection: close".
HttpResponse httpRequest(unsigned short port, std::string_view target,
                         std::string_view method = "GET");

}  // namespace kel::test
