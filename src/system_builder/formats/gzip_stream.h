// A gzip member (RFC 1952) written piece by piece: deflate level 6, 32 KiB
// window, memory level 8, no file name, OS byte "unknown".
//
// Large inputs are cut into blocks that the current work pool (see
// base/work_pool.h) compresses at the same time. Each block's compressor is
// primed with the 32 KiB of input before it and ends on a byte boundary (sync
// flush), so the blocks join into ONE deflate stream that any inflater reads.
// The blocks depend on the block size alone, so the bytes are the same
// however many threads the pool has. Only a few blocks are in flight at once,
// so memory stays near blocks x threads plus the compressed output.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kel {

struct GzipOptions {
  // Input per parallel block. An input of at most one block is compressed
  // as one plain stream in the calling thread.
  std::size_t blockSize = 256 * 1024;
};

class GzipStream {
 public:
  explicit GzipStream(GzipOptions options = {});
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Reserves room for the member of about `inputSize` bytes of input. The
  // room is only address space until it is written, so the output never
  // needs the doubled copy of a growing buffer.
  void reserveFor(std::size_t inputSize);

  // Appends input. May wait for (or do) the work of earlier blocks when
  // enough of them are in flight.
  void write(std::string_view data);

  // Compresses what is left and returns the whole member (header, deflate
  // stream, CRC-32, length). Nothing can be written afterwards.
  std::string finish();

 private:
  friend struct GzipStreamInternals;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One gzip member of `data` as one plain stream compressed in the calling
// thread, with a compressor kept per thread: cheap for many small packages.
// The same bytes as GzipStream gives for an input of at most one block.
std::string gzipMemberInThisThread(std::string_view data);

}  // namespace kel
