// A minimal HTTP/1.1 GET over loopback, to check what the local server
// answers the way a client app would.
#pragma once

#include <optional>
#include <string>

namespace kel::test {

// The status code of GET `target` on 127.0.0.1:`port`, or nothing when no
// connection could be made.
std::optional<int> httpStatus(unsigned short port, const std::string& target);

// Listens on 127.0.0.1:`port` for as long as it lives, to hold the port.
class PortBlocker {
 public:
  explicit PortBlocker(unsigned short port);
  ~PortBlocker();
  bool holding() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kel::test
