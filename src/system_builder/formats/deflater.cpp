/*
 * Wraps a zlib raw deflate stream, plus the gzip header, trailer and CRC helpers used around it. A
 * Deflater owns one z_stream and a 64 KiB output buffer; compress feeds input in chunks and drains
 * that buffer into the caller's string, so one stream can take several calls with different flush
 * modes.
 */
#include "deflater.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace kel {
namespace {

const Bytef* bytesOf(std::string_view data) {
  return reinterpret_cast<const Bytef*>(data.data());
}

void appendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

Deflater::Deflater() {
  // Window bits of -15 select raw deflate with a 32 KiB window and no zlib wrapper, because
  // gzipHeader and appendGzipTrailer supply the framing.
  if (deflateInit2(&stream_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: cannot initialise the deflate compressor");
}

Deflater::~Deflater() {
  deflateEnd(&stream_);
}

void Deflater::reset() {
  if (deflateReset(&stream_) != Z_OK) throw std::runtime_error("gzip: cannot reset the compressor");
}

void Deflater::setDictionary(std::string_view dictionary) {
  if (dictionary.empty()) return;
  if (deflateSetDictionary(&stream_, bytesOf(dictionary), static_cast<uInt>(dictionary.size())) !=
      Z_OK)
    throw std::runtime_error("gzip: cannot set the deflate dictionary");
}

void Deflater::compress(std::string_view input, int flush, std::string& out) {
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;  // avail_in is 32 bits
  do {
    const std::size_t chunk = std::min(input.size(), kMaxChunk);
    // The caller's flush mode goes only with the last chunk; earlier chunks of an input over 1 GiB
    // use Z_NO_FLUSH. An empty input still passes through once unless its mode is Z_NO_FLUSH, so a
    // sync flush or finish is always emitted.
    const int mode = chunk == input.size() ? flush : Z_NO_FLUSH;
    if (chunk == 0 && mode == Z_NO_FLUSH) return;
    stream_.next_in = const_cast<Bytef*>(bytesOf(input));
    stream_.avail_in = static_cast<uInt>(chunk);
    input.remove_prefix(chunk);
    int result = Z_OK;
    // A completely filled output buffer means deflate may have more pending, so the loop repeats
    // until some room is left over.
    do {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      result = deflate(&stream_, mode);
      if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip: deflate failed");
      out.append(reinterpret_cast<const char*>(buffer_.data()), buffer_.size() - stream_.avail_out);
    } while (stream_.avail_out == 0);
    if (mode == Z_FINISH && result != Z_STREAM_END)
      throw std::runtime_error("gzip: deflate did not finish");
  } while (!input.empty());
}

std::string gzipHeader() {
  // Flags 0 (no name, comment or extra field), extra flags 0, OS 0xFF.
  std::string header{"\x1F\x8B\x08\x00", 4};
  // The current time is cut to 32 bits, the width of the header's time field.
  appendLittleEndian32(header, static_cast<std::uint32_t>(std::time(nullptr)));
  header.append("\x00\xFF", 2);
  return header;
}

void appendGzipTrailer(std::string& out, std::uint32_t crc, std::uint64_t length) {
  appendLittleEndian32(out, crc);
  appendLittleEndian32(out, static_cast<std::uint32_t>(length));  // modulo 2^32
}

std::uint32_t crcOf(std::uint32_t crc, std::string_view data) {
  // An empty view may have a null pointer, for which zlib returns the
  // initial value instead of `crc`.
  if (data.empty()) return crc;
  return static_cast<std::uint32_t>(crc32_z(crc, bytesOf(data), data.size()));
}

std::uint32_t combineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
  return static_cast<std::uint32_t>(
      crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

}  // namespace kel
