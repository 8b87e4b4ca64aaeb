// The connection behind startHttpConnection. Its requests, answers and
// timers are in http_connection.cpp; what it does while it waits by design
// (a held request, an event stream) is in connection_waits.cpp.
#pragma once

#include "local_server/file_part_internal.h"
#include "local_server/http_connection_internal.h"
#include "local_server/request_answer_internal.h"
#include "local_server/request_parser_internal.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

class HttpConnection final : public std::enable_shared_from_this<HttpConnection>,
                             public ConnectionList::Member {
 public:
  HttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                 std::shared_ptr<ConnectionLimiter> limiter, ThreadConnections& lists);
  ~HttpConnection();

  // The acceptor runs on another thread: everything from here on, like every
  // handler of this connection, runs on the socket's own thread.
  void run();
  void evict() override;
  // A build has finished: a held request looks at its file again.
  void wake();
  // A build has finished: an event stream sends it, unless it has.
  void deliver(const BuildMessage& message);

 private:
  using Clock = std::chrono::steady_clock;
  using Method = RequestConditions::Method;
  using Watchdog = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                                     boost::asio::io_context::executor_type>;
  using error_code = boost::system::error_code;

  static constexpr std::size_t kReadSize = 16 * 1024;

  // What the connection is doing; the watchdog and the wait for the peer
  // act by it.
  enum class Phase {
    request,  // waiting for or receiving a request
    answer,   // answering it, or closing
    held,     // holding it until its file changes or its wait ends
    stream,   // an event stream, until the server stops or the client goes
  };

  static bool wouldBlock(const error_code& error);

  // Requests and answers.
  void start();
  void readRequest();
  void parseBuffered();
  void receive();
  void sendContinue();
  void onRequest(error_code error);
  int headerLimitStatus() const;
  void onVersionRefused();
  void answer();
  bool waitsForChange(const RequestAnswer& answer) const;
  void respond(RequestAnswer answer);
  bool readSmallFilePart(int fd, std::uint64_t offset, std::uint64_t length);

  // Held requests.
  void hold(unsigned seconds, bool fileThere);
  void scheduleHeldCheck();
  void recheckHeld(bool onTick);

  // Event streams.
  void startStream();
  void keepStreamAlive();
  void appendToStream(std::string_view text);
  void flushStream();

  // Both.
  void watchPeer();
  void readFromWaitingPeer();

  // Sending.
  void write(bool withBody);
  void sendHeadAndBody();
  void sendFile();
  void awaitWritable(void (HttpConnection::*next)());
  void madeProgress();
  void finishAnswer();
  void answerError(int status);
  void closeGracefully();
  void drain();

  // The watchdog and the end.
  void extendDeadline(std::chrono::milliseconds timeout);
  template <typename Duration>
  void tightenDeadline(Duration timeout);
  void awaitWatchdog();
  void releaseSlots();
  void close();

  ConnectionSocket socket_;
  Watchdog watchdog_;
  Clock::time_point deadline_;
  std::shared_ptr<const ConnectionOptions> options_;
  std::shared_ptr<ConnectionLimiter> limiter_;
  ThreadConnections& lists_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Phase phase_ = Phase::request;
  std::string head_;
  std::string body_;
  std::size_t sent_ = 0;  // of the head, then of the body after it
  bool sendBody_ = false;
  FileDescriptor file_;
  std::uint64_t fileOffset_ = 0;
  std::uint64_t fileRemaining_ = 0;
  // A held request: when its wait ends, and the wait it tells the client.
  Clock::time_point heldUntil_;
  unsigned waitApplied_ = 0;
  bool heldForFile_ = false;  // else for a file that is not there yet
  // An event stream: what it has still to send, and the newest build in it.
  std::string streamOut_;
  std::size_t streamSent_ = 0;
  bool streamWriting_ = false;
  std::uint64_t lastBuild_ = 0;
  // Tells the current wait for the peer from those of earlier phases.
  std::uint64_t peerWatch_ = 0;
  bool holdsHeldSlot_ = false;
  bool holdsStreamSlot_ = false;
  bool keepAlive_ = true;
  bool headerStarted_ = false;
  bool bodyStarted_ = false;
  bool continueSent_ = false;
  bool closed_ = false;
};

}  // namespace kel
