// Raw deflate (RFC 1951) at the package settings (level 6, 32 KiB window,
// memory level 8, default strategy) and the gzip framing around it (RFC 1952:
// no name, comment or extra field; OS byte "unknown"). Internal to the builder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace kel {

class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Starts a new stream; the same input then gives the same bytes as a
  // fresh compressor, without allocating one.
  void reset();

  // Lets the first matches of this stream reach back into input that an
  // earlier block compressed.
  void setDictionary(std::string_view dictionary);

  // Compresses `input` and appends what deflate produces to `out`. `flush`
  // (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH) applies after the last byte.
  void compress(std::string_view input, int flush, std::string& out);

 private:
  z_stream stream_{};
  std::vector<Bytef> buffer_ = std::vector<Bytef>(64 * 1024);
};

// The 10-byte gzip header; its modification time is now.
std::string gzipHeader();
// CRC-32 of the uncompressed input and its length modulo 2^32, little-endian.
void appendGzipTrailer(std::string& out, std::uint32_t crc, std::uint64_t length);
std::uint32_t crcOf(std::uint32_t crc, std::string_view data);
// The CRC of two inputs one after the other, from the CRC of each.
std::uint32_t combineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

}  // namespace kel
