// The bound HTTP server: a listening socket and the I/O threads that accept
// connections and answer their requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kel {

class BuildFeed;

struct HttpServerOptions {
  std::string bindAddress = "0.0.0.0";
  std::uint16_t port = 9090;  // 0: an ephemeral port
  std::string rootPath;
  unsigned ioThreads = 0;  // 0: one per core
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds headerTimeout{10'000};
  // Lowered to what the open-file limit allows (two descriptors for each
  // connection that sends a file).
  std::size_t maxConnections = 16'384;
  // At the cap, an answer whose client has taken nothing for this long may
  // be closed for a newcomer when no connection is idle.
  std::chrono::milliseconds stalledAnswerTime{5'000};
  std::size_t maxHeldRequests = 1'024;
  std::chrono::milliseconds heldRecheckInterval{1'000};
  std::size_t maxEventStreams = 64;
  std::chrono::milliseconds eventStreamKeepAlive{15'000};
  // The builds that held requests and event streams hear of. Required.
  std::shared_ptr<BuildFeed> feed;
};

class HttpServer {
 public:
  // Raises the open-file limit, binds and listens. Throws std::system_error
  // ("bind: Address already in use") when the port cannot be bound; nothing
  // is accepted before serve().
  explicit HttpServer(HttpServerOptions options);
  // Closes forcibly: stops accepting and drops every open connection, also in
  // the middle of an answer; returns when the I/O threads have ended.
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  void serve();  // starts accepting and answering on the I/O threads

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kel
