// Helpers for the package and archive tests: a tar reader written apart from
// the code under test, and a way to run the standard tools on our output.
#pragma once

#include "support/gunzip.h"
#include "support/run_shell.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kel::test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t littleEndian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// One entry as a plain v7 reader sees it, after GNU long names are applied.
struct TarEntry {
  std::string name;        // the full name (from a long-name entry when there was one)
  std::string headerName;  // the name field, up to its first NUL
  std::string header;      // the 512 header bytes
  std::string data;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  char type = 0;
  std::uint64_t longNameSize = 0;  // size field of the preceding long-name entry, 0 when none
  std::string longNameHeader;      // the long-name entry's header, when there was one
};

inline std::uint64_t octalField(std::string_view header, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = header[offset + i];
    if (c == '\0' || c == ' ') break;
    if (c < '0' || c > '7')
      throw std::runtime_error("bad octal digit in header at " + std::to_string(offset));
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

inline std::uint64_t headerChecksum(std::string_view header) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  return sum;
}

// Splits a tar image into entries; checks checksums, zero padding and that
// the image ends with exactly the 1,024-byte end marker.
inline std::vector<TarEntry> readTar(std::string_view tar) {
  std::vector<TarEntry> entries;
  std::size_t at = 0;
  std::string longName;
  std::uint64_t longNameSize = 0;
  std::string longNameHeader;
  auto take = [&](std::size_t count) {
    if (at + count > tar.size()) throw std::runtime_error("tar image ends inside an entry");
    std::string_view piece = tar.substr(at, count);
    at += count;
    return piece;
  };
  for (;;) {
    const std::string_view header = take(512);
    if (header.find_first_not_of('\0') == std::string_view::npos) {
      const std::string_view second = take(512);
      if (second.find_first_not_of('\0') != std::string_view::npos)
        throw std::runtime_error("lone zero block");
      if (at != tar.size()) throw std::runtime_error("bytes after the end marker");
      return entries;
    }
    if (octalField(header, 148, 8) != headerChecksum(header))
      throw std::runtime_error("bad checksum");
    TarEntry entry;
    entry.header = std::string(header);
    entry.headerName =
        std::string(header.substr(0, 100).substr(0, header.substr(0, 100).find('\0')));
    entry.size = octalField(header, 124, 12);
    entry.mtime = octalField(header, 136, 12);
    entry.type = header[156];
    entry.data = std::string(take(entry.size));
    const std::string_view padding = take((512 - entry.size % 512) % 512);
    if (padding.find_first_not_of('\0') != std::string_view::npos)
      throw std::runtime_error("padding not zero");
    if (entry.type == 'L') {
      longName = entry.data;
      longNameSize = entry.size;
      longNameHeader = entry.header;
      continue;
    }
    entry.name = longName.empty() ? entry.headerName : longName;
    entry.longNameSize = longNameSize;
    entry.longNameHeader = longNameHeader;
    longName.clear();
    longNameSize = 0;
    longNameHeader.clear();
    entries.push_back(std::move(entry));
  }
}

// Inflates raw deflate data (no gzip framing) that need not end the stream,
// such as one archive piece. Throws on data that is not deflate, or that does
// not stop where a block ends on a whole byte (so that more blocks can follow).
inline std::string inflateRaw(std::string_view deflated) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  std::string out;
  char buffer[65536];
  int result = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_BLOCK);  // stops at every block boundary
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (result == Z_OK && (stream.avail_in != 0 || stream.avail_out == 0));
  const int state = stream.data_type;
  inflateEnd(&stream);
  if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END)
    throw std::runtime_error("inflate failed: " + std::to_string(result));
  // 128: at a block boundary; the low bits: unused bits of the last byte.
  if ((state & 128) == 0 || (state & 7) != 0)
    throw std::runtime_error("deflate data ends inside a block or between bytes");
  return out;
}

// Input that is partly text-like (compressible) and partly random.
inline std::string mixedData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data;
  data.reserve(size);
  while (data.size() < size) {
    if (random() % 3 == 0) {
      for (int i = 0; i < 3000 && data.size() < size; ++i)
        data.push_back(static_cast<char>(random()));
    } else {
      const std::string line = "  {\"id\": \"spell_" + std::to_string(random() % 500) +
                               "\", \"level\": " + std::to_string(random() % 10) +
                               ", \"school\": \"evocation\"},\n";
      data.append(line.substr(0, size - data.size()));
    }
  }
  return data;
}

}  // namespace kel::test
