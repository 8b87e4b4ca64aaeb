#include "app/dev_tool_home_page_state.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace kel {

DevToolHomePageState::DevToolHomePageState(HomePageServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      platform_(*services_.platform),
      server(services_.serverOptions) {
  QTimer::singleShot(0, this, [this] { _loadConfig(); });
}

DevToolHomePageState::~DevToolHomePageState() {
  ++watchGeneration_;
  watchSubscription.reset();
  // Join before the members go: a running task may still touch the server or
  // post to this object (posts to a deleted object are discarded by Qt).
  releaseWorker_.shutdown();
  serverWorker_.shutdown();
  outputFolderWorker_.shutdown();
}

void DevToolHomePageState::_onGuiThread(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void DevToolHomePageState::_logFromWorker(std::string line) {
  _onGuiThread([this, line = std::move(line)] { _log(line); });
}

}  // namespace kel
