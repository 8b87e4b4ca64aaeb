#include "local_server/http_connection_class_internal.h"

#include "local_server/file_part_internal.h"
#include "local_server/file_version_internal.h"
#include "local_server/push_fields_internal.h"
#include "local_server/request_answer_internal.h"
#include "local_server/request_parser_internal.h"
#include "local_server/request_target_internal.h"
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

}  // namespace

bool HttpConnection::wouldBlock(const error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

HttpConnection::HttpConnection(ConnectionSocket socket,
                               std::shared_ptr<const ConnectionOptions> options,
                               std::shared_ptr<ConnectionLimiter> limiter, ThreadConnections& lists)
    : socket_(std::move(socket)),
      watchdog_(socket_.get_executor()),
      options_(std::move(options)),
      limiter_(std::move(limiter)),
      lists_(lists),
      buffer_(kReadBufferLimit) {
  limiter_->opened();
}

HttpConnection::~HttpConnection() {
  ConnectionList::unlist(*this);
  releaseSlots();
  limiter_->closed();
}

void HttpConnection::run() {
  asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->start(); });
}

void HttpConnection::evict() {
  close();
}

void HttpConnection::start() {
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  socket_.non_blocking(true, ignored);  // writes and sendfile must never block the thread
  extendDeadline(std::min(options_->headerTimeout, options_->timeout));
  awaitWatchdog();
  readRequest();
}

void HttpConnection::readRequest() {
  phase_ = Phase::request;
  parser_.emplace();
  parser_->eager(true);  // bodies are dropped as they arrive, in the same pass
  parser_->header_limit(options_->headerLimit);
  parser_->body_limit(boost::none);  // dropped, not stored; the deadline bounds it
  headerStarted_ = false;
  bodyStarted_ = false;
  continueSent_ = false;
  waitApplied_ = 0;
  lists_.idle.add(*this);
  parseBuffered();
}

// Feeds what has arrived to the parser; waits for more when it needs more.
void HttpConnection::parseBuffered() {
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

void HttpConnection::receive() {
  const auto room = std::min(kReadSize, buffer_.max_size() - buffer_.size());
  if (room == 0) return close();  // unreachable: the header limit is far below
  error_code error;
  const auto received = socket_.read_some(buffer_.prepare(room), error);
  if (wouldBlock(error)) return parseBuffered();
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
void HttpConnection::sendContinue() {
  continueSent_ = true;
  asio::async_write(socket_, asio::buffer(kContinueHead.data(), kContinueHead.size()),
                    [self = shared_from_this()](error_code error, std::size_t) {
                      if (self->closed_) return;
                      if (error) return self->close();
                      self->parseBuffered();
                    });
}

void HttpConnection::onRequest(error_code error) {
  if (closed_) return;
  lists_.idle.remove(*this);
  phase_ = Phase::answer;
  if (parser_->refusal != 0) return answerError(parser_->refusal);
  if (error == http::error::header_limit) return answerError(headerLimitStatus());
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

// The request line and the header fields each have the header limit. When
// the line itself does not fit, the target is what is too long (RFC 9112,
// section 3): 414, unless not even a method ends within the limit.
int HttpConnection::headerLimitStatus() const {
  if (parser_->requestLineDone) return 431;
  const auto head = buffer_.data();
  const std::string_view text(static_cast<const char*>(head.data()), head.size());
  return text.find(' ') != std::string_view::npos ? 414 : 400;
}

// The parser takes HTTP/1.0 and 1.1 only. A later minor version of HTTP/1
// is answered as 1.1 (RFC 9112, section 2.3): the request is read again as
// 1.1. The parser consumes nothing of a header that it refuses, so the
// whole request is still in the buffer.
void HttpConnection::onVersionRefused() {
  const auto head = buffer_.data();
  auto* const text = static_cast<char*>(head.data());
  const auto at = httpVersionAt({text, head.size()});
  if (!at) return answerError(400);
  if (text[*at] != '1') return answerError(505);
  if (text[*at + 2] < '2') return answerError(400);  // 1.0 or 1.1, refused for another reason
  text[*at + 2] = '1';
  readRequest();
}

void HttpConnection::answer() {
  keepAlive_ = parser_->keep_alive();
  // A 2xx answer would announce a tunnel to every proxy on the way.
  if (parser_->connect) return answerError(501);
  const auto method = parser_->conditions.method;
  if (method == Method::kGet && parser_->accept && acceptsEventStream(*parser_->accept) &&
      requestPathOf(parser_->target) == "/") {
    return startStream();
  }
  auto answer = answerRequest(options_->rootPath, parser_->target);
  if (method != Method::kOther && parser_->prefer && waitsForChange(answer)) {
    const auto wait = preferredWaitSeconds(*parser_->prefer);
    // Past the bound the request is answered as if it had not asked to wait.
    if (wait && options_->heldSlots->tryTake()) return hold(*wait, static_cast<bool>(answer.file));
  }
  respond(std::move(answer));
}

// Whether the answer would tell the client nothing new: the file it has
// (If-None-Match names the current tag), or a file that is not there yet.
bool HttpConnection::waitsForChange(const RequestAnswer& answer) const {
  if (!answer.file) return answer.mayAppear;
  const auto& noneMatch = parser_->conditions.ifNoneMatch;
  return noneMatch && ifNoneMatchMatches(*noneMatch, EntityTag(answer.version).text());
}

void HttpConnection::respond(RequestAnswer answer) {
  const bool isHead = parser_->conditions.method == Method::kHead;
  ResponseHead head;
  head.status = answer.status;
  head.contentType = answer.contentType;
  head.keepAlive = keepAlive_;
  head.http10 = parser_->http10;
  head.waitApplied = waitApplied_;

  if (!answer.file) {
    if (answer.listing && listingNotModified(parser_->conditions)) {
      head.status = 304;
      answer.body.clear();
    }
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

bool HttpConnection::readSmallFilePart(int fd, std::uint64_t offset, std::uint64_t length) {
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

// Sends the head, and the body held in memory when `withBody`, then the
// file part when there is one.
void HttpConnection::write(bool withBody) {
  sent_ = 0;
  sendBody_ = withBody;
  sendHeadAndBody();
}

void HttpConnection::sendHeadAndBody() {
  for (;;) {
    const auto headSent = std::min(sent_, head_.size());
    const auto bodySent = sent_ - headSent;
    const auto bodyLeft = sendBody_ ? body_.size() - bodySent : 0;
    if (headSent == head_.size() && bodyLeft == 0) break;
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(head_.data() + headSent, head_.size() - headSent),
        asio::buffer(body_.data() + bodySent, bodyLeft)};
    error_code error;
    const auto sent = socket_.write_some(buffers, error);
    if (wouldBlock(error)) return awaitWritable(&HttpConnection::sendHeadAndBody);
    if (error) return close();
    sent_ += sent;
    madeProgress();
  }
  if (file_) return sendFile();
  finishAnswer();
}

void HttpConnection::sendFile() {
  for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
    if (fileRemaining_ == 0) return finishAnswer();
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileRemaining_, kSendFileChunk));
    const long sent = sendFileChunk(socket_.native_handle(), file_.get(), fileOffset_, count);
    if (sent > 0) {
      fileRemaining_ -= static_cast<std::uint64_t>(sent);
      madeProgress();
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return awaitWritable(&HttpConnection::sendFile);
    }
    // The file shrank or cannot be read: the promised length cannot be met,
    // so the only honest end of this answer is to close the connection.
    return close();
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (!self->closed_) self->sendFile();
  });
}

// The client takes nothing more for now. From here until it takes some,
// the answer counts as stalled.
void HttpConnection::awaitWritable(void (HttpConnection::*next)()) {
  lists_.sending.add(*this);  // keeps its time when it was stalled already
  socket_.async_wait(ConnectionSocket::wait_write,
                     [self = shared_from_this(), next](error_code error) {
                       if (self->closed_) return;
                       if (error) return self->close();
                       ((*self).*next)();
                     });
}

void HttpConnection::madeProgress() {
  lists_.sending.remove(*this);
  extendDeadline(options_->timeout);
}

void HttpConnection::finishAnswer() {
  file_.reset();
  if (!keepAlive_) return closeGracefully();
  extendDeadline(options_->timeout);  // how long a kept-alive connection may idle
  readRequest();
}

void HttpConnection::answerError(int status) {
  keepAlive_ = false;
  ResponseHead head;
  head.status = status;
  head.keepAlive = false;
  writeResponseHead(head_, head);
  write(false);
}

// Half-closes and reads until the client closes too, so that the last
// answer is not destroyed by a reset over unread request bytes.
void HttpConnection::closeGracefully() {
  error_code ignored;
  socket_.shutdown(ConnectionSocket::shutdown_send, ignored);
  tightenDeadline(kLingerTime);
  drain();
}

void HttpConnection::drain() {
  body_.resize(4096);
  socket_.async_read_some(asio::buffer(body_),
                          [self = shared_from_this()](error_code error, std::size_t) {
                            if (self->closed_) return;
                            if (error) return self->close();
                            self->drain();
                          });
}

void HttpConnection::extendDeadline(std::chrono::milliseconds timeout) {
  deadline_ = Clock::now() + timeout;
}

// Moves the deadline closer (never further) and re-arms the watchdog for it.
template <typename Duration>
void HttpConnection::tightenDeadline(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  if (deadline >= deadline_) return;
  deadline_ = deadline;
  awaitWatchdog();
}

// One timer per connection, re-armed only when it fires or the deadline
// moves closer: moving the deadline further costs nothing per request. At
// the deadline a held request looks at its file, a stream sends a comment,
// and any other connection has stalled and is closed.
void HttpConnection::awaitWatchdog() {
  watchdog_.expires_at(deadline_);
  watchdog_.async_wait([self = shared_from_this()](error_code error) {
    if (error || self->closed_) return;  // re-armed or closed
    if (Clock::now() < self->deadline_) return self->awaitWatchdog();
    switch (self->phase_) {
      case Phase::held:
        return self->recheckHeld(/*onTick=*/true);
      case Phase::stream:
        return self->keepStreamAlive();
      default:
        return self->close();
    }
  });
}

void HttpConnection::releaseSlots() {
  if (holdsHeldSlot_) options_->heldSlots->release();
  if (holdsStreamSlot_) options_->streamSlots->release();
  holdsHeldSlot_ = holdsStreamSlot_ = false;
}

void HttpConnection::close() {
  closed_ = true;
  ConnectionList::unlist(*this);
  releaseSlots();
  watchdog_.cancel();
  error_code ignored;
  socket_.close(ignored);
}

void startHttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                         std::shared_ptr<ConnectionLimiter> limiter, ThreadConnections& lists) {
  std::make_shared<HttpConnection>(std::move(socket), std::move(options), std::move(limiter), lists)
      ->run();
}

}  // namespace kel
