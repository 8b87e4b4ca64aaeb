#include "gzip_stream.h"

#include "gzip_stream_internal.h"

#include "base/ordered_workers.h"
#include "base/thread_count.h"
#include "deflater.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kel {
namespace {

constexpr std::size_t kWindowSize = 32 * 1024;

// A slice of the input and, once a worker is done with it, its deflate bytes.
struct Block {
  std::string dictionary;  // up to 32 KiB of input just before `input`
  std::string input;
  std::size_t inputSize = 0;
  bool last = false;
  std::string output;
  std::uint32_t crc = 0;
  std::exception_ptr error;
  bool done = false;  // guarded by the stream's mutex
};

void compressBlock(Block& block) {
  try {
    Deflater deflater;
    deflater.setDictionary(block.dictionary);
    // A sync flush ends the block on a byte boundary without ending the
    // stream, so the next block's bytes can follow directly.
    deflater.compress(block.input, block.last ? Z_FINISH : Z_SYNC_FLUSH, block.output);
    block.crc = crcOf(0, block.input);
  } catch (...) {
    block.error = std::current_exception();
  }
  block.dictionary = std::string();
  block.input = std::string();
}

}  // namespace

struct GzipStream::Impl {
  explicit Impl(GzipOptions given) : options(given), out(gzipHeader()) {
    if (options.blockSize == 0) throw std::invalid_argument("gzip: block size must not be 0");
    threads = options.threads != 0 ? options.threads : buildThreadCount();
    if (threads == 1) serial.emplace();
  }

  ~Impl() { stopWorkers(); }

  void reserveFor(std::size_t inputSize) {
    // Deflate's worst case (stored blocks) plus a flush marker per block.
    const std::size_t blockCount = inputSize / options.blockSize + 1;
    out.reserve(out.size() + inputSize + inputSize / 1024 + 16 * blockCount + 1024);
  }

  void write(std::string_view data) {
    if (finished) throw std::logic_error("gzip: write after finish");
    length += data.size();
    if (serial) {
      crc = crcOf(crc, data);
      serial->compress(data, Z_NO_FLUSH, out);
      return;
    }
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
    if (serial) {
      serial->compress({}, Z_FINISH, out);
    } else if (blocks == 0) {
      // Small input: one plain stream, no threads.
      crc = crcOf(crc, pending);
      Deflater deflater;
      deflater.compress(pending, Z_FINISH, out);
    } else {
      submit(true);
      while (!inFlight.empty()) appendOldest();
    }
    stopWorkers();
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

    startWorkers();
    while (inFlight.size() >= 2 * static_cast<std::size_t>(threads)) appendOldest();
    Block* raw = block.get();
    inFlight.push_back(std::move(block));
    {
      std::lock_guard lock(mutex);
      queue.push_back(raw);
    }
    workReady.notify_one();
    ++blocks;
    while (!inFlight.empty() && isDone(*inFlight.front())) appendOldest();
  }

  void rememberWindow(std::string_view input) {
    if (input.size() >= kWindowSize) {
      history.assign(input.substr(input.size() - kWindowSize));
      return;
    }
    history.append(input);
    if (history.size() > kWindowSize) history.erase(0, history.size() - kWindowSize);
  }

  bool isDone(const Block& block) {
    std::lock_guard lock(mutex);
    return block.done;
  }

  // Waits for the oldest block and appends it, keeping the output in input order.
  void appendOldest() {
    Block& block = *inFlight.front();
    {
      std::unique_lock lock(mutex);
      blockDone.wait(lock, [&] { return block.done; });
    }
    if (block.error) std::rethrow_exception(block.error);
    out.append(block.output);
    crc = combineCrc(crc, block.crc, block.inputSize);
    inFlight.pop_front();
  }

  void startWorkers() {
    if (!workers.empty()) return;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
  }

  void work() {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock lock(mutex);
        workReady.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        block = queue.front();
        queue.pop_front();
      }
      compressBlock(*block);
      {
        std::lock_guard lock(mutex);
        block->done = true;
      }
      blockDone.notify_all();
    }
  }

  void stopWorkers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    workReady.notify_all();
    for (auto& worker : workers) worker.join();
    workers.clear();
  }

  GzipOptions options;
  unsigned threads = 1;
  std::string out;  // the member so far
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  bool finished = false;
  std::optional<Deflater> serial;  // set when there are no workers

  std::string pending;  // input of the block being filled
  std::string history;  // the last 32 KiB of input before `pending`
  std::size_t blocks = 0;
  std::deque<std::unique_ptr<Block>> inFlight;  // handed out, not yet appended; input order

  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable blockDone;
  std::deque<Block*> queue;  // waiting for a worker
  bool stopping = false;
  std::vector<std::thread> workers;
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
