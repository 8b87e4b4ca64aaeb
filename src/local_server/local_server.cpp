/*
 * Owns one HttpServer and, when announcing, one DevDiscoveryBroadcaster; both are built anew by
 * each startServer and dropped by stopServer or the destructor, under one mutex. The BuildFeed is
 * created once in the constructor and handed to every HttpServer, so publishBuild works without
 * the lock and whether or not a server runs. startServer checks the folder, copies the options
 * into HttpServerOptions, binds, serves, picks an announcement address and finally returns the URL
 * list.
 */
#include "local_server/local_server.h"

#include "base/console.h"
#include "dev_discovery_broadcaster/dev_discovery_broadcaster.h"
#include "local_server/build_feed_internal.h"
#include "local_server/http_server_internal.h"
#include "local_server/network_interfaces_internal.h"
#include "local_server/url_list_internal.h"
#include "shared/general_error.h"

#include <sys/stat.h>

#include <utility>

namespace kel {
namespace {

constexpr char kLimitedBroadcastAddress[] = "255.255.255.255";

}  // namespace

LocalServer::LocalServer() : LocalServer(LocalServerOptions{}) {}

LocalServer::LocalServer(LocalServerOptions options)
    : _options(std::move(options)), _feed(std::make_shared<BuildFeed>()) {
  // An empty function means the operating system's interface list; tests can pass their own.
  if (!_options.listIpv4Addresses) _options.listIpv4Addresses = listInterfaceIpv4Addresses;
}

LocalServer::~LocalServer() {
  std::lock_guard lock(_mutex);
  // The HTTP server goes before the broadcaster, as in stopServer.
  httpServer.reset();
  broadcaster.reset();
}

std::vector<std::string> LocalServer::startServer(const std::string& rootPath) {
  std::lock_guard lock(_mutex);
  struct stat status {};
  // stat follows links, so a link to a folder is accepted; a file, or any stat failure, throws
  // before anything is bound.
  if (::stat(rootPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw GeneralError("Output folder does not exist: " + rootPath);
  }

  HttpServerOptions server;
  server.bindAddress = _options.bindAddress;
  server.port = _options.port;
  server.rootPath = rootPath;
  server.ioThreads = _options.ioThreads;
  server.timeout = _options.connectionTimeout;
  server.headerTimeout = _options.requestHeaderTimeout;
  server.maxConnections = _options.maxConnections;
  server.stalledAnswerTime = _options.stalledAnswerTime;
  server.maxHeldRequests = _options.maxHeldRequests;
  server.heldRecheckInterval = _options.heldRecheckInterval;
  server.maxEventStreams = _options.maxEventStreams;
  server.eventStreamKeepAlive = _options.eventStreamKeepAlive;
  server.feed = _feed;
  httpServer = std::make_unique<HttpServer>(server);  // a bind failure keeps the previous one
  // The port is asked of the bound server, not taken from the options, because the options may ask
  // for an ephemeral port with 0.
  const auto port = httpServer->port();

  const auto boundUrl = boundAddressUrl(port, _options.bindAddress);
  consoleLine("🚀 Local server started on " +
              boundUrl.value_or("http://localhost:" + std::to_string(port)));
  httpServer->serve();

  // Announcing a server that no other machine can reach would only send
  // client apps to an address where nothing answers them.
  const bool loopbackOnly = listensOnLoopbackOnly(_options.bindAddress);
  // The notice is sent only when the address is left unset; an explicit address, empty or not,
  // gets none.
  if (!_options.announceAddress && loopbackOnly && _options.onNotice) {
    _options.onNotice("Discovery announcements are off: the server listens on loopback only.");
  }
  const auto announceAddress =
      _options.announceAddress.value_or(loopbackOnly ? "" : kLimitedBroadcastAddress);
  if (!announceAddress.empty()) {
    DevDiscoveryBroadcasterOptions announce;
    announce.address = announceAddress;
    announce.port = _options.announcePort;
    announce.onNotice = _options.onNotice;
    // The broadcaster is given the port actually bound, not the configured one.
    broadcaster = std::make_unique<DevDiscoveryBroadcaster>(port, std::move(announce));
    broadcaster->start();
  }
  return _collectAccessibleUrls(port);
}

void LocalServer::stopServer() {
  std::lock_guard lock(_mutex);
  httpServer.reset();
  // Stopped explicitly before it is destroyed, so a notice call in progress ends before the object
  // goes.
  if (broadcaster) broadcaster->stop();
  broadcaster.reset();
  consoleLine("🛑 Server stopped.");
}

void LocalServer::publishBuild(BuildEvent event) {
  // No lock: the feed is shared and outlives every start and stop.
  _feed->publish(std::move(event));
}

std::vector<std::string> LocalServer::_collectAccessibleUrls(std::uint16_t port) const {
  // A URL for the bound address, when boundAddressUrl yields one, is the whole list; otherwise
  // every interface address passes through accessibleUrls.
  if (auto url = boundAddressUrl(port, _options.bindAddress)) return {std::move(*url)};
  return accessibleUrls(port, _options.listIpv4Addresses());
}

}  // namespace kel
