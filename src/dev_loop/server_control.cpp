#include "dev_loop/server_control.h"

#include <utility>

namespace kel {

std::shared_ptr<LocalServer> makeDevServer(LocalServerOptions options,
                                           std::function<void(const std::string&)> statusLine) {
  // The one place where the server's status lines (announcements that stop
  // or start reaching the network) are routed: the window passes its build
  // log, `kel dev` standard error.
  if (statusLine && !options.onNotice) options.onNotice = std::move(statusLine);
  return std::make_shared<LocalServer>(std::move(options));
}

ServerControl::ServerControl(std::shared_ptr<LocalServer> server) : server_(std::move(server)) {}

ServerControl::~ServerControl() {
  worker_.shutdown();
}

void ServerControl::start(std::string rootPath,
                          std::function<void(std::vector<std::string>)> onStarted,
                          Failure onFailed) {
  worker_.post([this, rootPath = std::move(rootPath), onStarted = std::move(onStarted),
                onFailed = std::move(onFailed)] {
    std::vector<std::string> urls;
    try {
      urls = server_->startServer(rootPath);
    } catch (const std::exception& error) {
      onFailed(error);
      return;
    }
    onStarted(std::move(urls));
  });
}

void ServerControl::stop(std::function<void()> onStopped, Failure onFailed) {
  worker_.post([this, onStopped = std::move(onStopped), onFailed = std::move(onFailed)] {
    try {
      server_->stopServer();
    } catch (const std::exception& error) {
      onFailed(error);
      return;
    }
    onStopped();
  });
}

void ServerControl::stopNow() {
  worker_.shutdown();
  server_->stopServer();
}

}  // namespace kel
