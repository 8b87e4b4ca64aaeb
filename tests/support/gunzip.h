// Inflates a gzip member with zlib's own gzip decoding, written apart from the
// code under test: header and trailer are checked, and nothing may follow the
// one member.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace kel::test {

inline std::string gunzip(std::string_view member) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[65536];
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("inflate failed: " + std::to_string(result));
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  const uInt trailing = stream.avail_in;
  inflateEnd(&stream);
  if (trailing != 0)
    throw std::runtime_error(std::to_string(trailing) + " bytes after the gzip member");
  return out;
}

}  // namespace kel::test
