// One client connection of the HTTP server: reads requests, answers them and
// keeps the connection alive between them.
#pragma once

#include "local_server/connection_limiter_internal.h"
#include "local_server/idle_connections_internal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kel {

struct ConnectionOptions {
  std::string rootPath;
  // An answer must make progress at least this often; a request body must
  // arrive within it, and a keep-alive connection may idle this long.
  std::chrono::milliseconds timeout{30'000};
  // A request header must be complete this long after a new connection was
  // accepted, or after the first byte of a request on a kept-alive one.
  std::chrono::milliseconds headerTimeout{10'000};
  std::uint32_t headerLimit = 8 * 1024;  // request line and header fields
};

// Bound to one io_context's executor: no type-erased executor per operation.
using ConnectionSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// Takes over the socket and goes on on the socket's own thread. The
// connection lives until it closes, holding one place in the limiter; while
// it waits for or receives a request it is listed in `idle`, which must
// belong to the socket's thread and outlive the connection.
void startHttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                         std::shared_ptr<ConnectionLimiter> limiter, IdleConnections& idle);

}  // namespace kel
