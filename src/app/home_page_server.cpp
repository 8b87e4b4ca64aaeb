// Starting and stopping the local server, and opening it in a browser.
#include "app/dev_tool_home_page_state.h"
#include "shared/general_error.h"

#include <iostream>

namespace kel {
namespace {
constexpr char kLocalServerAddress[] = "http://localhost:9090";
}

void DevToolHomePageState::_toggleServer() {
  // The folder is looked up first, also for a stop, and off the GUI thread;
  // presses are served in order.
  withDevOutputDirectory(
      [this](const std::filesystem::path&, bool) {
        if (isServerRunning_) {
          stopServer([this] { _log("🛑 Server stopped."); });
          return;
        }
        // The session serves the folder just looked up, the target of its
        // builds. A second start while the first runs fails at the bind, as
        // a second server on the port would.
        ServerCallbacks callbacks;
        callbacks.onStarted = [this](std::vector<std::string> urls) {
          onGuiThread(
              [this, urls = std::move(urls)]() mutable { onServerStarted(std::move(urls)); });
        };
        callbacks.onFailed = [this](const std::exception& error) {
          logFromWorker("❌ Failed to start server: " + errorText(error));
        };
        try {
          devSession().startServer(std::move(callbacks));
        } catch (const std::exception& error) {
          _log("❌ Failed to start server: " + errorText(error));
        }
      },
      [this](const std::string& error) {
        _log(std::string(isServerRunning_ ? "❌ Failed to stop server: "
                                          : "❌ Failed to start server: ") +
             error);
      });
}

void DevToolHomePageState::onServerStarted(std::vector<std::string> urls) {
  isServerRunning_ = true;
  serverUrls_ = std::move(urls);
  emit changed();
  _log("🚀 Server started at http://localhost:9090");
  if (serverUrls_.size() == 1) {
    _log("📡 Reachable at " + serverUrls_.front());
    return;
  }
  for (const auto& url : serverUrls_) _log("📡 " + url);
}

void DevToolHomePageState::stopServer(std::function<void()> afterStopped) {
  // Only a running server is stopped, and it was started through the
  // session, which is there.
  devSession().stopServer(
      [this, afterStopped = std::move(afterStopped)] {
        onGuiThread([this, afterStopped] {
          isServerRunning_ = false;
          serverUrls_ = {};
          emit changed();
          afterStopped();
        });
      },
      [this](const std::exception& error) {
        logFromWorker("❌ Failed to stop server: " + errorText(error));
        std::cerr << "❌ Failed to stop server: " << error.what() << std::endl;
      });
}

void DevToolHomePageState::openInBrowser() {
  _log("Opening browser...");
  _openInBrowser();
}

void DevToolHomePageState::_openInBrowser() {
  if (platform_.canOpenUrl(kLocalServerAddress)) {
    platform_.openUrl(kLocalServerAddress);
  } else {
    _log("❌ Could not launch browser.");
  }
}

}  // namespace kel
