#include "gzip_stream.h"

#include "gzip_stream_internal.h"

#include "base/work_pool.h"
#include "deflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <stdexcept>

namespace kel {
namespace {

constexpr std::size_t kWindowSize = 32 * 1024;

// A slice of the input and, once it is compressed, its deflate bytes.
struct Block {
  std::string dictionary;  // up to 32 KiB of input just before `input`
  std::string input;
  std::size_t inputSize = 0;
  bool last = false;
  std::string output;
  std::uint32_t crc = 0;
};

void compressBlock(Block& block) {
  Deflater deflater;
  deflater.setDictionary(block.dictionary);
  // A sync flush ends the block on a byte boundary without ending the
  // stream, so the next block's bytes can follow directly.
  deflater.compress(block.input, block.last ? Z_FINISH : Z_SYNC_FLUSH, block.output);
  block.crc = crcOf(0, block.input);
  block.dictionary = std::string();
  block.input = std::string();
}

// A block handed to the pool. The task is the last member, so that it has
// ended (or is dropped unbegun) before its block goes.
struct BlockInFlight {
  std::unique_ptr<Block> block;
  WorkTask task;
};

}  // namespace

struct GzipStream::Impl {
  explicit Impl(GzipOptions given)
      : options(given), maxInFlight(2 * std::size_t{currentWorkThreadCount()}), out(gzipHeader()) {
    if (options.blockSize == 0) throw std::invalid_argument("gzip: block size must not be 0");
  }

  void reserveFor(std::size_t inputSize) {
    // Deflate's worst case (stored blocks) plus a flush marker per block.
    const std::size_t blockCount = inputSize / options.blockSize + 1;
    out.reserve(out.size() + inputSize + inputSize / 1024 + 16 * blockCount + 1024);
  }

  void write(std::string_view data) {
    if (finished) throw std::logic_error("gzip: write after finish");
    length += data.size();
    while (!data.empty()) {
      // A full block leaves only when more input follows, so the block that
      // finish() sends is never empty.
      if (pending.size() == options.blockSize) submit(false);
      const std::size_t take = std::min(options.blockSize - pending.size(), data.size());
      pending.append(data.substr(0, take));
      data.remove_prefix(take);
    }
  }

  std::string finish() {
    if (finished) throw std::logic_error("gzip: finish called twice");
    finished = true;
    if (blocks == 0) {
      // Small input: one plain stream in this thread.
      crc = crcOf(crc, pending);
      Deflater deflater;
      deflater.compress(pending, Z_FINISH, out);
    } else {
      submit(true);
      while (!inFlight.empty()) appendOldest();
    }
    appendGzipTrailer(out, crc, length);
    return std::move(out);
  }

  void submit(bool last) {
    auto block = std::make_unique<Block>();
    block->dictionary = history;
    block->last = last;
    block->inputSize = pending.size();
    rememberWindow(pending);
    block->input = std::move(pending);
    pending = std::string();
    if (!last) pending.reserve(options.blockSize);

    while (inFlight.size() >= maxInFlight) appendOldest();
    Block* raw = block.get();
    inFlight.push_back({std::move(block), submitWork([raw] { compressBlock(*raw); })});
    ++blocks;
    while (!inFlight.empty() && inFlight.front().task.finished()) appendOldest();
  }

  void rememberWindow(std::string_view input) {
    if (input.size() >= kWindowSize) {
      history.assign(input.substr(input.size() - kWindowSize));
      return;
    }
    history.append(input);
    if (history.size() > kWindowSize) history.erase(0, history.size() - kWindowSize);
  }

  // Waits for the oldest block (or compresses it here, when no thread has
  // begun it) and appends it, keeping the output in input order.
  void appendOldest() {
    BlockInFlight& oldest = inFlight.front();
    oldest.task.await();
    const Block& block = *oldest.block;
    out.append(block.output);
    crc = combineCrc(crc, block.crc, block.inputSize);
    inFlight.pop_front();
  }

  GzipOptions options;
  std::size_t maxInFlight;
  std::string out;  // the member so far
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  bool finished = false;

  std::string pending;  // input of the block being filled
  std::string history;  // the last 32 KiB of input before `pending`
  std::size_t blocks = 0;
  std::deque<BlockInFlight> inFlight;  // handed out, not yet appended; input order
};

std::string gzipMemberInThisThread(std::string_view data) {
  thread_local Deflater deflater;
  deflater.reset();
  std::string out = gzipHeader();
  out.reserve(out.size() + data.size() + data.size() / 1000 + 64);
  deflater.compress(data, Z_FINISH, out);
  appendGzipTrailer(out, crcOf(0, data), data.size());
  return out;
}

GzipStream::GzipStream(GzipOptions options) : impl_(std::make_unique<Impl>(options)) {}
GzipStream::~GzipStream() = default;

void GzipStream::reserveFor(std::size_t inputSize) {
  impl_->reserveFor(inputSize);
}
void GzipStream::write(std::string_view data) {
  impl_->write(data);
}
std::string GzipStream::finish() {
  return impl_->finish();
}
std::size_t GzipStreamInternals::blockCount(const GzipStream& stream) {
  return stream.impl_->blocks;
}

}  // namespace kel
