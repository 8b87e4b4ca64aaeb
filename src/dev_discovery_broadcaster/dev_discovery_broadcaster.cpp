#include "dev_discovery_broadcaster/dev_discovery_broadcaster.h"

#include "dev_discovery_broadcaster/announcement_reach_internal.h"
#include "dev_discovery_broadcaster/interface_broadcast_addresses_internal.h"
#include "shared/dev_discovery.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kel {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto kPeriod = std::chrono::seconds(1);

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

std::int64_t millisecondsSinceEpoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(now).count();
}

// Throws the operating system's error with a plain what() ("bind: ...").
void check(const boost::system::error_code& error, const char* what) {
  if (error) throw std::system_error(error.value(), std::system_category(), what);
}

udp::socket openAnnouncementSocket(asio::io_context& context) {
  udp::socket socket(context);
  boost::system::error_code error;
  socket.open(udp::v4(), error);
  check(error, "socket");
  socket.set_option(asio::socket_base::reuse_address(true), error);
  check(error, "setsockopt SO_REUSEADDR");
  socket.set_option(ReusePort(true), error);
  check(error, "setsockopt SO_REUSEPORT");
  socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
  check(error, "bind");
  socket.set_option(asio::socket_base::broadcast(true), error);
  check(error, "setsockopt SO_BROADCAST");
  // A datagram that the socket cannot take at once is dropped, not queued.
  socket.non_blocking(true, error);
  check(error, "fcntl O_NONBLOCK");
  return socket;
}

}  // namespace

// The timer ticks on a thread of its own so that announcements never wait for
// the window, a build or the HTTP server. The mutex makes a tick and stop()
// exclusive: once stop() has closed the socket, a tick that was already due
// finds no socket and sends nothing.
struct DevDiscoveryBroadcaster::Io {
  Io(std::function<void()> broadcast, std::string destinationText)
      : broadcast(std::move(broadcast)), reach(std::move(destinationText)) {}

  // Called with the mutex held.
  void awaitTick() {
    timer->async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      broadcast();
      std::lock_guard lock(mutex);
      if (!timer) return;
      // Counted from the previous expiry, so the period does not drift.
      timer->expires_at(timer->expiry() + kPeriod);
      awaitTick();
    });
  }

  std::function<void()> broadcast;
  asio::io_context context{1};
  std::mutex mutex;
  std::optional<udp::socket> socket;
  std::optional<asio::steady_timer> timer;
  udp::endpoint destination;
  AnnouncementReach reach;  // under the mutex
  // Joined by stop(), which the owner's destructor calls before any member
  // goes; so no member depends on being declared before it.
  std::thread thread;
};

DevDiscoveryBroadcaster::DevDiscoveryBroadcaster(std::uint16_t port)
    : DevDiscoveryBroadcaster(port, DevDiscoveryBroadcasterOptions{}) {}

DevDiscoveryBroadcaster::DevDiscoveryBroadcaster(std::uint16_t port,
                                                 DevDiscoveryBroadcasterOptions options)
    : port(port), _options(std::move(options)) {
  boost::system::error_code error;
  const auto address = asio::ip::make_address_v4(_options.address, error);
  if (error) throw std::invalid_argument("Invalid announcement address: " + _options.address);
  if (!_options.listBroadcastAddresses) {
    _options.listBroadcastAddresses = listInterfaceBroadcastAddresses;
  }
  _io = std::make_unique<Io>([this] { _broadcast(); },
                             _options.address + ":" + std::to_string(_options.port));
  _io->destination = udp::endpoint(address, _options.port);
}

DevDiscoveryBroadcaster::~DevDiscoveryBroadcaster() {
  stop();
}

void DevDiscoveryBroadcaster::start() {
  {
    std::lock_guard lock(_io->mutex);
    if (_io->socket) return;
    _io->socket.emplace(openAnnouncementSocket(_io->context));
  }

  _broadcast();

  std::lock_guard lock(_io->mutex);
  if (!_io->socket) return;  // stopped meanwhile from another thread
  _io->timer.emplace(_io->context, std::chrono::steady_clock::now() + kPeriod);
  _io->awaitTick();
  _io->context.restart();
  _io->thread = std::thread([io = _io.get()] { io->context.run(); });
}

void DevDiscoveryBroadcaster::stop() {
  {
    std::lock_guard lock(_io->mutex);
    _io->timer.reset();   // cancels a pending wait
    _io->socket.reset();  // closes
  }
  // The thread ends as soon as the cancelled wait has been delivered.
  if (_io->thread.joinable()) _io->thread.join();
}

void DevDiscoveryBroadcaster::_broadcast() {
  const auto ts = millisecondsSinceEpoch();
  const auto payload = DevDiscoveryAnnouncement(port, _hostname(), ts).encode();
  std::optional<std::string> notice;
  {
    std::lock_guard lock(_io->mutex);
    if (!_io->socket) return;
    // A datagram that the socket cannot take at once (would block) is
    // dropped, not a failure; the next tick sends a fresh one.
    boost::system::error_code error;
    _io->socket->send_to(asio::buffer(payload), _io->destination, 0, error);
    std::string failure;
    std::vector<std::string> reached;
    if (error && error != asio::error::would_block) {
      // Without a default route the limited broadcast has nowhere to go,
      // while each network's own broadcast address still does.
      failure = error.message();
      for (const auto& text : _options.listBroadcastAddresses()) {
        boost::system::error_code ignored;
        const auto address = asio::ip::make_address_v4(text, ignored);
        if (ignored) continue;
        _io->socket->send_to(asio::buffer(payload), udp::endpoint(address, _options.port), 0,
                             ignored);
        if (!ignored || ignored == asio::error::would_block) reached.push_back(text);
      }
    }
    notice = _io->reach.update(failure, reached);
  }
  // Outside the lock: the receiver may take its time, and a tick never waits
  // for it while stop() holds the lock.
  if (notice && _options.onNotice) _options.onNotice(*notice);
}

std::optional<std::string> DevDiscoveryBroadcaster::_hostname() const {
  if (_options.hostname) return _options.hostname();
  boost::system::error_code error;
  auto name = asio::ip::host_name(error);
  if (error) return std::nullopt;
  return name;
}

}  // namespace kel
