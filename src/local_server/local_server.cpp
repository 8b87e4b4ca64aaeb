#include "local_server/local_server.h"

#include "base/console.h"
#include "dev_discovery_broadcaster/dev_discovery_broadcaster.h"
#include "local_server/http_server.h"
#include "local_server/network_interfaces.h"
#include "local_server/url_list.h"
#include "shared/general_error.h"

#include <sys/stat.h>

#include <utility>

namespace kel {

LocalServer::LocalServer() : LocalServer(LocalServerOptions{}) {}

LocalServer::LocalServer(LocalServerOptions options) : _options(std::move(options)) {
  if (!_options.listIpv4Addresses) _options.listIpv4Addresses = listInterfaceIpv4Addresses;
}

LocalServer::~LocalServer() {
  std::lock_guard lock(_mutex);
  httpServer.reset();
  broadcaster.reset();
}

std::vector<std::string> LocalServer::startServer(const std::string& rootPath) {
  std::lock_guard lock(_mutex);
  struct stat status {};
  if (::stat(rootPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw GeneralError("Output folder does not exist: " + rootPath);
  }

  HttpServerSettings settings;
  settings.bindAddress = _options.bindAddress;
  settings.port = _options.port;
  settings.rootPath = rootPath;
  settings.ioThreads = _options.ioThreads;
  settings.timeout = _options.connectionTimeout;
  settings.maxConnections = _options.maxConnections;
  httpServer = std::make_unique<HttpServer>(settings);  // a bind failure keeps the previous one
  const auto port = httpServer->port();

  consoleLine("🚀 Local server started on http://localhost:" + std::to_string(port));
  httpServer->serve();

  if (!_options.announceAddress.empty()) {
    DevDiscoveryBroadcasterOptions announce;
    announce.address = _options.announceAddress;
    announce.port = _options.announcePort;
    broadcaster = std::make_unique<DevDiscoveryBroadcaster>(port, std::move(announce));
    broadcaster->start();
  }
  return _collectAccessibleUrls(port);
}

void LocalServer::stopServer() {
  std::lock_guard lock(_mutex);
  httpServer.reset();
  if (broadcaster) broadcaster->stop();
  broadcaster.reset();
  consoleLine("🛑 Server stopped.");
}

std::vector<std::string> LocalServer::_collectAccessibleUrls(unsigned short port) const {
  return accessibleUrls(port, _options.listIpv4Addresses());
}

}  // namespace kel
