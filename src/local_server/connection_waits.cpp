#include "local_server/http_connection_class_internal.h"

#include "local_server/push_fields_internal.h"
#include "local_server/response_head_internal.h"

#include <algorithm>
#include <string>

namespace kel {

namespace asio = boost::asio;

namespace {

// An event stream whose client leaves this much unread in the server is
// closed: it reconnects and catches up with the newest build.
constexpr std::size_t kStreamBacklogLimit = 1024 * 1024;
constexpr std::string_view kEventStreamType = "text/event-stream";
// Tells an event stream client how soon to reconnect after the stream ends.
constexpr std::string_view kStreamStart = "retry: 1000\n\n";
constexpr std::string_view kStreamKeepAlive = ": keep-alive\n\n";

}  // namespace

void HttpConnection::wake() {
  if (phase_ == Phase::held) recheckHeld(/*onTick=*/false);
}

void HttpConnection::deliver(const BuildMessage& message) {
  if (phase_ != Phase::stream || message.build <= lastBuild_) return;
  lastBuild_ = message.build;
  appendToStream(message.text);
}

// Waits up to `seconds` for the file to change or appear, looking again at
// every build and every recheck interval.
void HttpConnection::hold(unsigned seconds, bool fileThere) {
  phase_ = Phase::held;
  heldForFile_ = fileThere;
  holdsHeldSlot_ = true;
  waitApplied_ = seconds;
  heldUntil_ = Clock::now() + std::chrono::seconds(seconds);
  lists_.held.add(*this);
  watchPeer();
  scheduleHeldCheck();
}

void HttpConnection::scheduleHeldCheck() {
  deadline_ = std::min(Clock::now() + options_->recheckInterval, heldUntil_);
  awaitWatchdog();
}

// Answers when the file changed, appeared or went, or when the wait is
// over (304 for a file that stayed as it was, 404 for one still missing).
void HttpConnection::recheckHeld(bool onTick) {
  auto answer = answerRequest(options_->rootPath, parser_->target);
  const bool unchanged = waitsForChange(answer) && static_cast<bool>(answer.file) == heldForFile_;
  if (Clock::now() < heldUntil_ && unchanged) {
    if (onTick) scheduleHeldCheck();
    return;
  }
  lists_.held.remove(*this);
  releaseSlots();
  phase_ = Phase::answer;
  ++peerWatch_;  // what the client sends now waits for the next request
  extendDeadline(options_->timeout);
  awaitWatchdog();  // the tick that brought us here, if any, has passed
  respond(std::move(answer));
}

void HttpConnection::startStream() {
  if (!options_->streamSlots->tryTake()) {
    ResponseHead head;
    head.status = 503;
    head.retryAfter = 1;
    head.keepAlive = keepAlive_;
    head.http10 = parser_->http10;
    writeResponseHead(head_, head);
    return write(false);
  }
  holdsStreamSlot_ = true;
  phase_ = Phase::stream;
  keepAlive_ = false;
  lists_.streams.add(*this);

  ResponseHead head;
  head.contentType = kEventStreamType;
  head.stream = true;
  head.keepAlive = false;  // the stream ends only with the connection
  head.http10 = parser_->http10;
  writeResponseHead(streamOut_, head);
  streamOut_ += kStreamStart;
  // A client that comes back after missing a build gets the newest at once.
  const auto newest = options_->feed->newest();
  lastBuild_ = newest ? newest->build : 0;
  const auto& seen = parser_->lastEventId;
  if (newest && seen && *seen != std::to_string(newest->build)) streamOut_ += newest->text;
  flushStream();
  if (closed_) return;
  watchPeer();
  deadline_ = Clock::now() + options_->keepAlivePeriod;
  awaitWatchdog();
}

void HttpConnection::keepStreamAlive() {
  appendToStream(kStreamKeepAlive);
  if (closed_) return;
  deadline_ = Clock::now() + options_->keepAlivePeriod;
  awaitWatchdog();
}

void HttpConnection::appendToStream(std::string_view text) {
  if (streamOut_.size() - streamSent_ + text.size() > kStreamBacklogLimit) return close();
  streamOut_ += text;
  flushStream();
}

// Writes what the socket takes now and waits for room for the rest. Never
// listed as a stalled answer: a stream's own backlog limit bounds it.
void HttpConnection::flushStream() {
  if (streamWriting_ || closed_) return;
  while (streamSent_ < streamOut_.size()) {
    error_code error;
    const auto sent = socket_.write_some(
        asio::buffer(streamOut_.data() + streamSent_, streamOut_.size() - streamSent_), error);
    if (wouldBlock(error)) {
      streamWriting_ = true;
      socket_.async_wait(ConnectionSocket::wait_write,
                         [self = shared_from_this()](error_code error) {
                           if (self->closed_) return;
                           if (error) return self->close();
                           self->streamWriting_ = false;
                           self->flushStream();
                         });
      return;
    }
    if (error) return close();
    streamSent_ += sent;
  }
  streamOut_.clear();
  streamSent_ = 0;
}

// While a request is held or a stream open, the client has nothing to
// send: the end of its stream means it went away, and its place is freed.
// A held request keeps what does arrive (a pipelined request) for later.
void HttpConnection::watchPeer() {
  socket_.async_wait(ConnectionSocket::wait_read,
                     [self = shared_from_this(), watch = ++peerWatch_](error_code error) {
                       if (self->closed_ || watch != self->peerWatch_) return;
                       if (error) return self->close();
                       self->readFromWaitingPeer();
                     });
}

void HttpConnection::readFromWaitingPeer() {
  if (phase_ == Phase::stream) buffer_.consume(buffer_.size());
  const auto room = std::min(kReadSize, buffer_.max_size() - buffer_.size());
  if (room == 0) return;  // a full buffer: the held request's wait still ends
  error_code error;
  const auto received = socket_.read_some(buffer_.prepare(room), error);
  if (wouldBlock(error)) return watchPeer();
  if (error) return close();  // the end of the stream included
  buffer_.commit(received);
  watchPeer();
}

void announceBuild(ThreadConnections& lists, const BuildMessage& message) {
  lists.held.forEach(
      [](ConnectionList::Member& member) { static_cast<HttpConnection&>(member).wake(); });
  lists.streams.forEach([&](ConnectionList::Member& member) {
    static_cast<HttpConnection&>(member).deliver(message);
  });
}

}  // namespace kel
