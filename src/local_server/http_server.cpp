#include "local_server/http_server_internal.h"

#include "base/thread_count.h"
#include "local_server/build_feed_internal.h"
#include "local_server/connection_limiter_internal.h"
#include "local_server/connection_list_internal.h"
#include "local_server/http_connection_internal.h"
#include "local_server/open_file_limit_internal.h"
#include "local_server/send_file_internal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <poll.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors left for everything but connections: listings, the
// announcement socket, the window's own files.
constexpr std::uint64_t kReservedDescriptors = 128;
// How long the acceptor waits before it looks again for room: after running
// out of descriptors, or when every connection was busy.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// The operating system's own error, with a plain what() ("bind: Address
// already in use") rather than Boost's text with source locations.
[[noreturn]] void throwSystemError(const error_code& error, const char* what) {
  if (error.category() == boost::system::system_category()) {
    throw std::system_error(error.value(), std::system_category(), what);
  }
  throw std::system_error(error.value(), std::generic_category(), what);
}

unsigned threadCount(unsigned requested) {
  if (requested > 0) return requested;
  return hardwareThreadCount();
}

// A connection that sends a file holds two descriptors.
std::size_t connectionCap(std::size_t wanted, std::uint64_t openFileLimit) {
  const auto available = openFileLimit > kReservedDescriptors * 2
                             ? (openFileLimit - kReservedDescriptors) / 2
                             : openFileLimit / 4;
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(wanted, available)));
}

bool isShortOfDescriptors(const error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory ||
         error == boost::system::errc::too_many_files_open_in_system;
}

// One I/O thread: its io_context and the lists of its connections.
struct IoThread {
  // Declared before the context: destroying the context destroys the
  // connections it still holds, and they leave their lists as they go.
  ThreadConnections lists;
  asio::io_context context{1};
};

}  // namespace

// One io_context per I/O thread: a connection lives on one thread from accept
// to close, so nothing of it needs a lock or a strand. The first context also
// runs the acceptor, which deals connections out in turn.
struct HttpServer::Impl {
  explicit Impl(const HttpServerOptions& options) {
    const auto cap = connectionCap(options.maxConnections, raiseOpenFileLimit());
    for (unsigned i = 0; i < threadCount(options.ioThreads); ++i) {
      ioThreads.push_back(std::make_unique<IoThread>());
    }
    acceptorContext = &ioThreads.front()->context;
    acceptor.emplace(*acceptorContext);
    retryTimer.emplace(*acceptorContext);
    auto connection = std::make_shared<ConnectionOptions>();
    connection->rootPath = options.rootPath;
    connection->timeout = options.timeout;
    connection->headerTimeout = options.headerTimeout;
    connection->recheckInterval = options.heldRecheckInterval;
    connection->keepAlivePeriod = options.eventStreamKeepAlive;
    connection->feed = options.feed;
    connection->heldSlots = std::make_shared<Slots>(options.maxHeldRequests);
    connection->streamSlots = std::make_shared<Slots>(options.maxEventStreams);
    connectionOptions = std::move(connection);
    stalledAnswerTime = options.stalledAnswerTime;
    feed = options.feed;
    limiter = std::make_shared<ConnectionLimiter>(
        cap, [this] { asio::post(*acceptorContext, [this] { acceptNext(); }); });
  }

  void bind(const HttpServerOptions& options) {
    error_code error;
    const auto address = asio::ip::make_address_v4(options.bindAddress, error);
    if (error) throwSystemError(error, "bind");
    const tcp::endpoint endpoint(address, options.port);
    acceptor->open(tcp::v4(), error);
    if (error) throwSystemError(error, "socket");
    // Lets a restart bind at once although connections that the stop dropped
    // linger in TIME_WAIT; two listeners still cannot share the port.
    acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    acceptor->bind(endpoint, error);
    if (error) throwSystemError(error, "bind");
    acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) throwSystemError(error, "listen");
  }

  // On the acceptor's thread. One accept at a time.
  void acceptNext() {
    if (acceptPending) return;
    // At the cap: resumed when a connection closes.
    if (!limiter->mayAccept()) return awaitNewcomerAtCap();
    acceptPending = true;
    auto& thread = *ioThreads[nextThread];
    nextThread = (nextThread + 1) % ioThreads.size();
    acceptor->async_accept(
        thread.context, [this, &thread](error_code error, ConnectionSocket socket) {
          acceptPending = false;
          if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
          if (!error) {
            startHttpConnection(std::move(socket), connectionOptions, limiter, thread.lists);
          } else if (isShortOfDescriptors(error)) {
            // The client stays in the backlog, so accepting again at once would
            // fail again at once: make room and try again shortly.
            makeRoom();
            retryLater();
            return;
          }
          // Other errors (a client that reset in the backlog) concern one
          // connection only: go on accepting.
          acceptNext();
        });
  }

  // At the cap, room is made only for a client that is really waiting.
  void awaitNewcomerAtCap() {
    if (newcomerWaitPending) return;
    newcomerWaitPending = true;
    acceptor->async_wait(tcp::acceptor::wait_read, [this](error_code error) {
      newcomerWaitPending = false;
      if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (acceptPending) return;  // accepting again meanwhile: the accept takes it
      // The accept that completed with this wait took the client: wait for
      // the next one.
      if (!clientWaiting()) return awaitNewcomerAtCap();
      makeRoom();
    });
  }

  bool clientWaiting() {
    pollfd ready{acceptor->native_handle(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }

  // Has the thread whose idle connection is the oldest close that one, or
  // when none is idle, the thread whose answer has been stalled the longest,
  // if that is long enough; the close resumes accepting. Otherwise every
  // connection is in use: look again shortly.
  void makeRoom() {
    if (evictOldest(&ThreadConnections::idle, Clock::time_point::max())) return;
    if (evictOldest(&ThreadConnections::sending, Clock::now() - stalledAnswerTime)) return;
    retryLater();
  }

  // Evicts the oldest member of one list over all threads, when it was listed
  // at or before `listedBy`.
  bool evictOldest(ConnectionList ThreadConnections::*list, Clock::time_point listedBy) {
    IoThread* oldest = nullptr;
    auto since = Clock::time_point::max();
    for (const auto& thread : ioThreads) {
      const auto threadSince = (thread->lists.*list).oldestSince();
      if (threadSince < since) {
        since = threadSince;
        oldest = thread.get();
      }
    }
    if (oldest == nullptr || since > listedBy) return false;
    asio::post(oldest->context, [this, oldest, list, listedBy] {
      // It moved on or closed meanwhile: look again.
      if (!(oldest->lists.*list).evictOldest(listedBy)) {
        asio::post(*acceptorContext, [this] { acceptNext(); });
      }
    });
    return true;
  }

  void retryLater() {
    retryTimer->expires_after(kAcceptRetryDelay);
    retryTimer->async_wait([this](error_code error) {
      if (!error) acceptNext();
    });
  }

  std::vector<std::unique_ptr<IoThread>> ioThreads;
  asio::io_context* acceptorContext = nullptr;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retryTimer;
  std::shared_ptr<const ConnectionOptions> connectionOptions;
  std::shared_ptr<ConnectionLimiter> limiter;
  std::chrono::milliseconds stalledAnswerTime{};
  std::shared_ptr<BuildFeed> feed;
  std::optional<std::uint64_t> subscription;
  std::size_t nextThread = 0;
  bool acceptPending = false;
  bool newcomerWaitPending = false;
  // Joined by ~HttpServer before any member goes, so unlike a thread member
  // joined by its own destructor it needs no place last in the list.
  std::vector<std::thread> threads;
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(options)) {
  impl_->bind(options);
}

HttpServer::~HttpServer() {
  // First, so that no build is handed to a context that is going.
  if (impl_->subscription) impl_->feed->unsubscribe(*impl_->subscription);
  impl_->limiter->shutDown();
  for (auto& thread : impl_->ioThreads) thread->context.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->retryTimer.reset();
  impl_->acceptor.reset();
  // Destroying a context destroys the handlers it still holds, and with them
  // the connections and their sockets. The acceptor's context goes first: its
  // pending accept holds a socket of another context.
  for (auto& thread : impl_->ioThreads) thread.reset();
}

std::uint16_t HttpServer::port() const {
  return impl_->acceptor->local_endpoint().port();
}

void HttpServer::serve() {
  // Every thread hears of each build and tells its held requests and streams.
  impl_->subscription = impl_->feed->subscribe(
      [impl = impl_.get()](const std::shared_ptr<const BuildMessage>& message) {
        for (const auto& thread : impl->ioThreads) {
          asio::post(thread->context,
                     [thread = thread.get(), message] { announceBuild(thread->lists, *message); });
        }
      });
  asio::post(*impl_->acceptorContext, [impl = impl_.get()] { impl->acceptNext(); });
  for (auto& ioThread : impl_->ioThreads) {
    impl_->threads.emplace_back([&context = ioThread->context] {
      blockBrokenPipeSignal();  // files are sent from these threads
      // Keeps a thread that has no connection yet from returning at once.
      auto guard = asio::make_work_guard(context);
      for (;;) {
        try {
          context.run();
          return;
        } catch (const std::exception&) {
          // A handler failed (out of memory): its connection is gone with it,
          // the others carry on.
        }
      }
    });
  }
}

}  // namespace kel
