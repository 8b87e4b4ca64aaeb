// Archives a folder the way a build writes "resources.kel.gzip", with the
// compression options open, and reports time and sizes. Run it under
// /usr/bin/time -v to see peak memory (bench/archive_memory.sh does).
//
//   kel_archive_bench FOLDER TARGET [--threads N] [--block-size BYTES]
//
// Threads 0 (the default) means one per hardware thread, 1 means every
// block compressed in the calling thread.
#include "base/file_io.h"
#include "base/thread_count.h"
#include "base/work_pool.h"
#include "support/reference_folder_archive.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

std::uint32_t littleEndian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

int usage() {
  std::fprintf(stderr,
               "usage: kel_archive_bench FOLDER TARGET [--threads N] [--block-size BYTES]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  kel::GzipOptions options;
  unsigned threads = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--threads") {
      threads = static_cast<unsigned>(value);
    } else if (flag == "--block-size") {
      options.blockSize = static_cast<std::size_t>(value);
    } else {
      return usage();
    }
  }
  if (threads == 0) threads = kel::hardwareThreadCount();
  try {
    kel::WorkPool pool(threads);
    const kel::UsingWorkPool usingPool(pool);
    const auto start = std::chrono::steady_clock::now();
    const std::string archive = kel::folderArchiveOf(argv[1], options);
    kel::writeFileAtomic(argv[2], archive);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The trailer's length is modulo 2^32; fine for folders below 4 GiB.
    const double tarBytes = littleEndian32(archive, archive.size() - 4);
    std::printf(
        "threads=%u block=%zu tar=%.1fMB gzip=%.2fMB ratio=%.4f wall=%.2fs speed=%.1fMB/s\n",
        threads, options.blockSize, tarBytes / 1e6, archive.size() / 1e6, archive.size() / tarBytes,
        seconds, tarBytes / 1e6 / seconds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kel_archive_bench: %s\n", error.what());
    return 1;
  }
}
