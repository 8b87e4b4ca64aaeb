// Starting and stopping the local server, and opening it in a browser.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "shared/general_error.h"

#include <iostream>

namespace kel {
namespace {
constexpr char kLocalServerAddress[] = "http://localhost:9090";
}

void DevToolHomePageState::_toggleServer() {
  std::filesystem::path folder;
  try {
    folder = getDevOutputDirectory();
  } catch (const std::exception& error) {
    _log(std::string(isServerRunning ? "❌ Failed to stop server: " : "❌ Failed to start server: ") +
         errorText(error));
    return;
  }
  if (isServerRunning) {
    _stopServer([this] { _log("🛑 Server stopped."); });
    return;
  }
  // Presses are served in order on one worker: a second start while the first
  // runs fails at the bind, as a second server on the port would.
  serverWorker_.post([this, root = utf8Path(folder)] {
    try {
      auto urls = server.startServer(root);
      _onGuiThread([this, urls = std::move(urls)]() mutable { _onServerStarted(std::move(urls)); });
    } catch (const std::exception& error) {
      _logFromWorker("❌ Failed to start server: " + errorText(error));
    }
  });
}

void DevToolHomePageState::_onServerStarted(std::vector<std::string> urls) {
  isServerRunning = true;
  serverUrls = std::move(urls);
  emit changed();
  _log("🚀 Server started at http://localhost:9090");
  if (serverUrls.size() == 1) {
    _log("📡 Reachable at " + serverUrls.front());
    return;
  }
  for (const auto& url : serverUrls) _log("📡 " + url);
}

void DevToolHomePageState::_stopServer(std::function<void()> afterStopped) {
  serverWorker_.post([this, afterStopped = std::move(afterStopped)] {
    try {
      server.stopServer();
    } catch (const std::exception& error) {
      _logFromWorker("❌ Failed to stop server: " + errorText(error));
      std::cerr << "❌ Failed to stop server: " << error.what() << std::endl;
      return;
    }
    _onGuiThread([this, afterStopped] {
      isServerRunning = false;
      serverUrls = {};
      emit changed();
      afterStopped();
    });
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
