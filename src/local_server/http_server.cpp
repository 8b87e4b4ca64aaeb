#include "local_server/http_server_internal.h"

#include "base/thread_count.h"
#include "local_server/connection_limiter_internal.h"
#include "local_server/http_connection_internal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The operating system's own error, with a plain what() ("bind: Address
// already in use") rather than Boost's text with source locations.
[[noreturn]] void throwSystemError(const boost::system::error_code& error, const char* what) {
  if (error.category() == boost::system::system_category()) {
    throw std::system_error(error.value(), std::system_category(), what);
  }
  throw std::system_error(error.value(), std::generic_category(), what);
}

unsigned threadCount(unsigned requested) {
  if (requested > 0) return requested;
  return hardwareThreadCount();
}

}  // namespace

// One io_context per I/O thread: a connection lives on one thread from accept
// to close, so nothing of it needs a lock or a strand. The first context also
// runs the acceptor, which deals connections out in turn.
struct HttpServer::Impl {
  explicit Impl(const HttpServerOptions& options) {
    for (unsigned i = 0; i < threadCount(options.ioThreads); ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    acceptor.emplace(*contexts.front());
    connectionOptions = std::make_shared<ConnectionOptions>();
    connectionOptions->rootPath = options.rootPath;
    connectionOptions->timeout = options.timeout;
    limiter = std::make_shared<ConnectionLimiter>(options.maxConnections, [this] {
      asio::post(*contexts.front(), [this] { acceptNext(); });
    });
  }

  void bind(const HttpServerOptions& options) {
    boost::system::error_code error;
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

  void acceptNext() {
    if (!limiter->mayAccept()) return;  // resumed when a connection closes
    auto& context = *contexts[nextContext];
    nextContext = (nextContext + 1) % contexts.size();
    acceptor->async_accept(context,
                           [this](boost::system::error_code error, ConnectionSocket socket) {
                             if (error == asio::error::operation_aborted || !acceptor->is_open())
                               return;
                             if (!error)
                               startHttpConnection(std::move(socket), connectionOptions, limiter);
                             // Other errors (too many open files, a client that reset in the
                             // backlog) concern one connection only: go on accepting.
                             acceptNext();
                           });
  }

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::optional<tcp::acceptor> acceptor;
  std::shared_ptr<ConnectionOptions> connectionOptions;
  std::shared_ptr<ConnectionLimiter> limiter;
  std::size_t nextContext = 0;
  std::vector<std::thread> threads;
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>(options)) {
  impl_->bind(options);
}

HttpServer::~HttpServer() {
  impl_->limiter->shutDown();
  for (auto& context : impl_->contexts) context->stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->acceptor.reset();
  // Destroying a context destroys the handlers it still holds, and with them
  // the connections and their sockets. The acceptor's context goes first: its
  // pending accept holds a socket of another context.
  for (auto& context : impl_->contexts) context.reset();
}

std::uint16_t HttpServer::port() const {
  return impl_->acceptor->local_endpoint().port();
}

void HttpServer::serve() {
  asio::post(*impl_->contexts.front(), [impl = impl_.get()] { impl->acceptNext(); });
  for (auto& context : impl_->contexts) {
    impl_->threads.emplace_back([&context] {
      // Keeps a thread that has no connection yet from returning at once.
      auto guard = asio::make_work_guard(*context);
      for (;;) {
        try {
          context->run();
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
