// The Range field of a request (RFC 9110, section 14.2) read against the size
// of the file it asks for.
#pragma once

#include <cstdint>
#include <string_view>

namespace kel {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
  enum class Kind {
    kWholeFile,      // no usable range: answer 200 with the whole file
    kPart,           // one satisfiable range: answer 206 with `range`
    kUnsatisfiable,  // no range overlaps the file: answer 416
  };
  Kind kind = Kind::kWholeFile;
  ByteRange range;
};

// "bytes=a-b", "bytes=a-" and "bytes=-n". A field that is not valid (another
// unit, a last position before the first, stray characters) is ignored. So
// are several ranges: the whole file is one answer that every client can
// use, while none of this server's clients needs multipart/byteranges. Only
// when no range of the set overlaps the file is the request unsatisfiable.
RangeRequest parseRange(std::string_view field, std::uint64_t fileSize);

}  // namespace kel
