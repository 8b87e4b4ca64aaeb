// The status line and header fields of an answer, written by hand so that a
// request costs no allocation once the connection's buffers have grown.
#pragma once

#include "local_server/byte_range_internal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// The validators of a file answer.
struct FileValidators {
  std::string_view entityTag;
  std::int64_t lastModified = 0;  // seconds since the epoch
};

struct ResponseHead {
  // 200, 206, 304, 400, 404, 414, 416, 431, 501, 503 or 505
  int status = 200;
  std::string_view contentType;  // empty: no content-type field
  std::uint64_t contentLength = 0;
  // An event stream: no length (it ends when the connection closes), and
  // not to be stored by caches.
  bool stream = false;
  bool keepAlive = true;
  bool http10 = false;  // an HTTP/1.0 client needs keep-alive spelled out
  // File answers: Accept-Ranges, ETag and Last-Modified. A 304 carries only
  // the validators, without content type or length.
  std::optional<FileValidators> file;
  std::optional<ByteRange> range;  // 206: Content-Range of the part
  std::uint64_t fileSize = 0;      // 206 and 416: the size in Content-Range
  unsigned waitApplied = 0;        // a held request: "Preference-Applied: wait=N"
  unsigned retryAfter = 0;         // seconds; 0: no Retry-After field
};

// Replaces `out` with the head, ending in the empty line.
void writeResponseHead(std::string& out, const ResponseHead& head);

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view kContinueHead = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace kel
