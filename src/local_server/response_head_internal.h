// The status line and header fields of an answer, written by hand so that a
// request costs no allocation once the connection's buffers have grown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct ResponseHead {
  int status = 200;              // 200, 400, 404 or 431
  std::string_view contentType;  // empty: no content-type field
  std::uint64_t contentLength = 0;
  bool keepAlive = true;
  bool http10 = false;  // an HTTP/1.0 client needs keep-alive spelled out
};

// Replaces `out` with the head, ending in the empty line.
void writeResponseHead(std::string& out, const ResponseHead& head);

}  // namespace kel
