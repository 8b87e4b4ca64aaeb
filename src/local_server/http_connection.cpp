#include "local_server/http_connection_internal.h"

#include "local_server/file_part_internal.h"
#include "local_server/file_version_internal.h"
#include "local_server/request_answer_internal.h"
#include "local_server/request_parser_internal.h"
#include "local_server/response_head_internal.h"
#include "local_server/send_file_internal.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace kel {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Watchdog = asio::basic_waitable_timer<std::chrono::steady_clock,
                                            asio::wait_traits<std::chrono::steady_clock>,
                                            asio::io_context::executor_type>;

// Files up to this size go out together with the head in one write; larger
// ones are sent from the page cache with sendfile.
constexpr std::uint64_t kInlineFileLimit = 16 * 1024;
constexpr std::size_t kSendFileChunk = 1024 * 1024;
// Chunks sent in one turn before the other connections of the thread get
// theirs.
constexpr int kChunksPerTurn = 4;
// How long a closing connection waits for the client to finish sending, so
// that an error answer is not destroyed by a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Pipelined requests beyond this wait in the socket.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
constexpr std::size_t kReadSize = 16 * 1024;

class HttpConnection final : public std::enable_shared_from_this<HttpConnection>,
                             public IdleConnections::Member {
 public:
  HttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                 std::shared_ptr<ConnectionLimiter> limiter, IdleConnections& idle)
      : socket_(std::move(socket)),
        watchdog_(socket_.get_executor()),
        options_(std::move(options)),
        limiter_(std::move(limiter)),
        idle_(idle),
        buffer_(kReadBufferLimit) {
    limiter_->opened();
  }

  ~HttpConnection() {
    idle_.remove(*this);
    limiter_->closed();
  }

  // The acceptor runs on another thread: everything from here on, like every
  // handler of this connection, runs on the socket's own thread.
  void run() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->start(); });
  }

  void evict() override { close(); }

 private:
  using Method = RequestConditions::Method;

  void start() {
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);  // sendfile must never block the thread
    extendDeadline(std::min(options_->headerTimeout, options_->timeout));
    awaitWatchdog();
    readRequest();
  }

  void readRequest() {
    parser_.emplace();
    parser_->eager(true);  // bodies are dropped as they arrive, in the same pass
    parser_->header_limit(options_->headerLimit);
    parser_->body_limit(boost::none);  // dropped, not stored; the deadline bounds it
    headerStarted_ = false;
    bodyStarted_ = false;
    continueSent_ = false;
    idle_.add(*this);
    parseBuffered();
  }

  // Feeds what has arrived to the parser; waits for more when it needs more.
  void parseBuffered() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      error_code error;
      const auto used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (error == http::error::need_more) break;
      if (error) return onRequest(error);
    }
    if (parser_->is_done()) return onRequest({});
    if (parser_->is_header_done()) {
      if (!bodyStarted_) {
        bodyStarted_ = true;
        extendDeadline(options_->timeout);
      }
      if (parser_->expectsContinue && !continueSent_) return sendContinue();
    } else if (!headerStarted_ && parser_->got_some()) {
      // A request has begun on an idle connection: from now on its header
      // gets the header time, not the idle time. A request that arrives whole
      // never gets here, so the watchdog is rarely re-armed.
      headerStarted_ = true;
      tightenDeadline(options_->headerTimeout);
    }
    // Waiting for readability before reading spares the read that would fail
    // right after each answer, while the client has not yet sent its next
    // request.
    socket_.async_wait(ConnectionSocket::wait_read, [self = shared_from_this()](error_code error) {
      if (self->closed_) return;
      if (error) return self->close();
      self->receive();
    });
  }

  void receive() {
    const auto room = std::min(kReadSize, buffer_.max_size() - buffer_.size());
    if (room == 0) return close();  // unreachable: the header limit is far below
    error_code error;
    const auto received = socket_.read_some(buffer_.prepare(room), error);
    if (error == asio::error::would_block) return parseBuffered();
    if (error == asio::error::eof) {
      return onRequest(parser_->got_some() ? http::error::partial_message
                                           : http::error::end_of_stream);
    }
    if (error) return close();
    buffer_.commit(received);
    parseBuffered();
  }

  // The client waits for this before it sends the body (RFC 9110, section
  // 10.1.1); without it, it stalls for a second or more.
  void sendContinue() {
    continueSent_ = true;
    asio::async_write(socket_, asio::buffer(kContinueHead.data(), kContinueHead.size()),
                      [self = shared_from_this()](error_code error, std::size_t) {
                        if (self->closed_) return;
                        if (error) return self->close();
                        self->parseBuffered();
                      });
  }

  void onRequest(error_code error) {
    if (closed_) return;
    idle_.remove(*this);
    if (parser_->refusal != 0) return answerError(parser_->refusal);
    if (error == http::error::header_limit) return answerError(431);
    if (error == http::error::bad_version) return onVersionRefused();
    if (error == http::error::end_of_stream || error == http::error::partial_message) {
      return close();
    }
    if (error.category() == http::make_error_code(http::error::bad_target).category()) {
      return answerError(400);
    }
    if (error) return close();
    answer();
  }

  // The parser takes HTTP/1.0 and 1.1 only. A later minor version of HTTP/1
  // is answered as 1.1 (RFC 9112, section 2.3): the request is read again as
  // 1.1. The parser consumes nothing of a header that it refuses, so the
  // whole request is still in the buffer.
  void onVersionRefused() {
    const auto head = buffer_.data();
    auto* const text = static_cast<char*>(head.data());
    const auto at = httpVersionAt({text, head.size()});
    if (!at) return answerError(400);
    if (text[*at] != '1') return answerError(505);
    if (text[*at + 2] < '2') return answerError(400);  // 1.0 or 1.1, refused for another reason
    text[*at + 2] = '1';
    readRequest();
  }

  void answer() {
    auto answer = answerRequest(options_->rootPath, parser_->target);
    keepAlive_ = parser_->keep_alive();
    const bool isHead = parser_->conditions.method == Method::kHead;
    ResponseHead head;
    head.status = answer.status;
    head.contentType = answer.contentType;
    head.keepAlive = keepAlive_;
    head.http10 = parser_->http10;

    if (!answer.file) {
      head.contentLength = answer.body.size();
      writeResponseHead(head_, head);
      body_.swap(answer.body);
      return write(!isHead);
    }

    const EntityTag tag(answer.version);
    const auto part = chooseFilePart(parser_->conditions, answer.version, tag);
    head.status = part.status;
    head.contentLength = part.length;
    head.fileSize = answer.version.size;
    if (part.status == 416) {
      head.contentType = {};
    } else {
      head.file = FileValidators{tag.text(), answer.version.modifiedSeconds()};
    }
    if (part.status == 206) head.range = ByteRange{part.offset, part.offset + part.length - 1};

    const bool withBody = !isHead && part.length > 0;
    if (withBody && part.length <= kInlineFileLimit) {
      if (!readSmallFilePart(answer.file.get(), part.offset, part.length)) {
        keepAlive_ = false;  // the file changed under us: end the answer by closing
        head.keepAlive = false;
      }
      writeResponseHead(head_, head);
      return write(true);
    }
    writeResponseHead(head_, head);
    if (withBody) {
      file_ = std::move(answer.file);
      fileOffset_ = part.offset;
      fileRemaining_ = part.length;
    }
    write(false);
  }

  bool readSmallFilePart(int fd, std::uint64_t offset, std::uint64_t length) {
    body_.resize(length);
    std::size_t done = 0;
    while (done < length) {
      const auto got =
          ::pread(fd, body_.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    body_.resize(done);
    return done == length;
  }

  // Sends the head, and the body held in memory when `withBody`.
  void write(bool withBody) {
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(head_), withBody ? asio::buffer(body_) : asio::const_buffer()};
    asio::async_write(socket_, buffers, [self = shared_from_this()](error_code error, std::size_t) {
      if (self->closed_) return;
      if (error) return self->close();
      self->extendDeadline(self->options_->timeout);
      if (self->file_) return self->sendFile();
      self->finishAnswer();
    });
  }

  void sendFile() {
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
      if (fileRemaining_ == 0) return finishAnswer();
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(fileRemaining_, kSendFileChunk));
      const long sent = sendFileChunk(socket_.native_handle(), file_.get(), fileOffset_, count);
      if (sent > 0) {
        fileRemaining_ -= static_cast<std::uint64_t>(sent);
        extendDeadline(options_->timeout);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket_.async_wait(ConnectionSocket::wait_write,
                           [self = shared_from_this()](error_code error) {
                             if (self->closed_) return;
                             if (error) return self->close();
                             self->sendFile();
                           });
        return;
      }
      // The file shrank or cannot be read: the promised length cannot be met,
      // so the only honest end of this answer is to close the connection.
      return close();
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->closed_) self->sendFile();
    });
  }

  void finishAnswer() {
    file_.reset();
    if (!keepAlive_) return closeGracefully();
    extendDeadline(options_->timeout);  // how long a kept-alive connection may idle
    readRequest();
  }

  void answerError(int status) {
    keepAlive_ = false;
    ResponseHead head;
    head.status = status;
    head.keepAlive = false;
    writeResponseHead(head_, head);
    write(false);
  }

  // Half-closes and reads until the client closes too, so that the last
  // answer is not destroyed by a reset over unread request bytes.
  void closeGracefully() {
    error_code ignored;
    socket_.shutdown(ConnectionSocket::shutdown_send, ignored);
    tightenDeadline(kLingerTime);
    drain();
  }

  void drain() {
    body_.resize(4096);
    socket_.async_read_some(asio::buffer(body_),
                            [self = shared_from_this()](error_code error, std::size_t) {
                              if (self->closed_) return;
                              if (error) return self->close();
                              self->drain();
                            });
  }

  void extendDeadline(std::chrono::milliseconds timeout) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
  }

  // Moves the deadline closer (never further) and re-arms the watchdog for it.
  template <typename Duration>
  void tightenDeadline(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (deadline >= deadline_) return;
    deadline_ = deadline;
    awaitWatchdog();
  }

  // One timer per connection, re-armed only when it fires or the deadline
  // moves closer: moving the deadline further costs nothing per request.
  void awaitWatchdog() {
    watchdog_.expires_at(deadline_);
    watchdog_.async_wait([self = shared_from_this()](error_code error) {
      if (error || self->closed_) return;  // re-armed or closed
      if (std::chrono::steady_clock::now() >= self->deadline_) return self->close();
      self->awaitWatchdog();
    });
  }

  void close() {
    closed_ = true;
    idle_.remove(*this);
    watchdog_.cancel();
    error_code ignored;
    socket_.close(ignored);
  }

  ConnectionSocket socket_;
  Watchdog watchdog_;
  std::chrono::steady_clock::time_point deadline_;
  std::shared_ptr<const ConnectionOptions> options_;
  std::shared_ptr<ConnectionLimiter> limiter_;
  IdleConnections& idle_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string head_;
  std::string body_;
  FileDescriptor file_;
  std::uint64_t fileOffset_ = 0;
  std::uint64_t fileRemaining_ = 0;
  bool keepAlive_ = true;
  bool headerStarted_ = false;
  bool bodyStarted_ = false;
  bool continueSent_ = false;
  bool closed_ = false;
};

}  // namespace

void startHttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                         std::shared_ptr<ConnectionLimiter> limiter, IdleConnections& idle) {
  std::make_shared<HttpConnection>(std::move(socket), std::move(options), std::move(limiter), idle)
      ->run();
}

}  // namespace kel
