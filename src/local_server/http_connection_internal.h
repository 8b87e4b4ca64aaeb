// One client connection of the HTTP server: reads requests, answers them and
// keeps the connection alive between them. Internal to the server.
#pragma once

#include "local_server/connection_limiter_internal.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kel {

struct ConnectionOptions {
  std::string rootPath;
  // A request must arrive whole within this time (also the keep-alive idle
  // time), and an answer must make progress at least this often.
  std::chrono::milliseconds timeout{30'000};
  std::uint32_t headerLimit = 8 * 1024;  // request line and header fields
};

// Bound to one io_context's executor: no type-erased executor per operation.
using ConnectionSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// Takes over the socket; the connection lives until it closes, holding one
// place in the limiter.
void startHttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                         std::shared_ptr<ConnectionLimiter> limiter);

}  // namespace kel
