// The single-core floor of a build: inflates every package (".kel") and
// archive (".kel.gzip") below an output folder, then times one thread
// compressing all of those bytes again with plain zlib at level 6 (window 15,
// memory level 8), the same settings the build uses.
//
//   kel_zlib_floor OUTPUT_FOLDER     prints "floor_seconds=<s> bytes=<n> files=<n>"
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string gunzip(const std::string& member) {
  z_stream stream{};
  inflateInit2(&stream, 31);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

std::size_t deflateLevel6(const std::string& input, std::vector<unsigned char>& scratch) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  scratch.resize(deflateBound(&stream, input.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = scratch.data();
  stream.avail_out = static_cast<uInt>(scratch.size());
  deflate(&stream, Z_FINISH);
  std::size_t produced = stream.total_out;
  deflateEnd(&stream);
  return produced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kel_zlib_floor OUTPUT_FOLDER\n");
    return 2;
  }
  std::vector<std::string> inputs;
  std::size_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    bool package = name.size() > 4 && name.compare(name.size() - 4, 4, ".kel") == 0;
    bool archive = name.size() > 9 && name.compare(name.size() - 9, 9, ".kel.gzip") == 0;
    if (!package && !archive) continue;
    inputs.push_back(gunzip(readAll(entry.path())));
    total += inputs.back().size();
  }
  std::vector<unsigned char> scratch;
  auto start = std::chrono::steady_clock::now();
  std::size_t compressed = 0;
  for (const std::string& input : inputs) {
    compressed += deflateLevel6(input, scratch);
    // A gzip member also carries the CRC-32 of its input.
    volatile uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()));
    (void)crc;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("floor_seconds=%.3f bytes=%zu files=%zu compressed=%zu\n", seconds, total,
              inputs.size(), compressed);
  return 0;
}
