#include "app/dev_tool_home_page_state.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace kel {

DevToolHomePageState::DevToolHomePageState(HomePageServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      platform_(*services_.platform),
      mailbox_(std::make_shared<GuiMailbox>(this)),
      ignored_(IgnoredFolders::create()),
      changes_([this](std::function<void()> task) { onGuiThread(std::move(task)); },
               [this](const std::vector<WatchEvent>& changes) { onChanges(changes); }),
      serverControl_(services_.server) {
  if (services_.serverStatusLines) {
    services_.serverStatusLines->listen([this](const std::string& line) { logFromWorker(line); });
  }
  QTimer::singleShot(0, this, [this] { _loadConfig(); });
}

DevToolHomePageState::~DevToolHomePageState() {
  mailbox_->close();
  if (services_.serverStatusLines) services_.serverStatusLines->stopListening();
  // Join before the members go: running work may still touch them or post to
  // this object (posts to a deleted object are discarded by Qt). Running
  // builds are cancelled first, so this waits for their next file at most.
  // The server itself keeps running; it belongs to the process.
  releaseStop_.request_stop();
  if (loop_) loop_->cancel();
  releaseWorker_.shutdown();
  loop_.reset();
}

void DevToolHomePageState::endForClose() {
  releaseStop_.request_stop();
  if (loop_) loop_->cancel();
  serverControl_.stopNow();
}

void DevToolHomePageState::onGuiThread(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void DevToolHomePageState::logFromWorker(std::string line) {
  onGuiThread([this, line = std::move(line)] { _log(line); });
}

}  // namespace kel
