#include "gzip_stream.h"

#include "gzip_stream_internal.h"

#include "base/thread_count.h"
#include "ordered_workers.h"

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

const Bytef* bytesOf(std::string_view data) {
  return reinterpret_cast<const Bytef*>(data.data());
}

void appendLittleEndian32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string gzipHeader() {
  // Flags 0 (no name, comment or extra field), extra flags 0, OS 0xFF.
  std::string header{"\x1F\x8B\x08\x00", 4};
  appendLittleEndian32(header, static_cast<std::uint32_t>(std::time(nullptr)));
  header.append("\x00\xFF", 2);
  return header;
}

std::uint32_t crcOf(std::uint32_t crc, std::string_view data) {
  // An empty view may have a null pointer, for which zlib returns the
  // initial value instead of `crc`.
  if (data.empty()) return crc;
  return static_cast<std::uint32_t>(crc32_z(crc, bytesOf(data), data.size()));
}

// One raw deflate stream (no zlib or gzip framing) at the package settings.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("gzip: cannot initialise the deflate compressor");
  }
  ~Deflater() { deflateEnd(&stream_); }

  // Starts a new stream; the same input then gives the same bytes as a
  // fresh compressor, without allocating one.
  void reset() {
    if (deflateReset(&stream_) != Z_OK)
      throw std::runtime_error("gzip: cannot reset the compressor");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Lets the first matches of this stream reach back into input that an
  // earlier block compressed.
  void setDictionary(std::string_view dictionary) {
    if (dictionary.empty()) return;
    if (deflateSetDictionary(&stream_, bytesOf(dictionary), static_cast<uInt>(dictionary.size())) !=
        Z_OK)
      throw std::runtime_error("gzip: cannot set the deflate dictionary");
  }

  // Compresses `input` and appends what deflate produces to `out`. `flush`
  // (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH) applies after the last byte.
  void compress(std::string_view input, int flush, std::string& out) {
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;  // avail_in is 32 bits
    do {
      const std::size_t chunk = std::min(input.size(), kMaxChunk);
      const int mode = chunk == input.size() ? flush : Z_NO_FLUSH;
      if (chunk == 0 && mode == Z_NO_FLUSH) return;
      stream_.next_in = const_cast<Bytef*>(bytesOf(input));
      stream_.avail_in = static_cast<uInt>(chunk);
      input.remove_prefix(chunk);
      int result = Z_OK;
      do {
        stream_.next_out = buffer_.data();
        stream_.avail_out = static_cast<uInt>(buffer_.size());
        result = deflate(&stream_, mode);
        if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip: deflate failed");
        out.append(reinterpret_cast<const char*>(buffer_.data()),
                   buffer_.size() - stream_.avail_out);
      } while (stream_.avail_out == 0);
      if (mode == Z_FINISH && result != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate did not finish");
    } while (!input.empty());
  }

 private:
  z_stream stream_{};
  std::vector<Bytef> buffer_ = std::vector<Bytef>(64 * 1024);
};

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
    threads = options.threads != 0 ? options.threads : hardwareThreadCount();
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
    appendLittleEndian32(out, crc);
    appendLittleEndian32(out, static_cast<std::uint32_t>(length));  // modulo 2^32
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
    crc = static_cast<std::uint32_t>(
        crc32_combine(crc, block.crc, static_cast<z_off_t>(block.inputSize)));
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
  appendLittleEndian32(out, crcOf(0, data));
  appendLittleEndian32(out, static_cast<std::uint32_t>(data.size()));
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
