// One client connection of the HTTP server: reads requests, answers them and
// keeps the connection alive between them; holds a request until its file
// changes, or streams build events, when the client asks for that.
#pragma once

#include "local_server/build_feed_internal.h"
#include "local_server/connection_limiter_internal.h"
#include "local_server/connection_list_internal.h"
#include "local_server/slots_internal.h"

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
  std::uint32_t headerLimit = 8 * 1024;  // the request line, and the fields after it
  // A held request looks at its file this often, besides at every build.
  std::chrono::milliseconds recheckInterval{1'000};
  // An event stream sends a comment this often.
  std::chrono::milliseconds keepAlivePeriod{15'000};
  std::shared_ptr<BuildFeed> feed;
  std::shared_ptr<Slots> heldSlots;
  std::shared_ptr<Slots> streamSlots;
};

// Bound to one io_context's executor: no type-erased executor per operation.
using ConnectionSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// Takes over the socket and goes on on the socket's own thread. The
// connection lives until it closes, holding one place in the limiter, and is
// listed in `lists` by what it waits for; `lists` must belong to the
// socket's thread and outlive the connection.
void startHttpConnection(ConnectionSocket socket, std::shared_ptr<const ConnectionOptions> options,
                         std::shared_ptr<ConnectionLimiter> limiter, ThreadConnections& lists);

// On the thread of `lists`: every held request of it looks at its file again,
// and every event stream of it sends `message` (unless it sent it already).
void announceBuild(ThreadConnections& lists, const BuildMessage& message);

}  // namespace kel
