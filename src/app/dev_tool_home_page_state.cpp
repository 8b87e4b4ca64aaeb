#include "app/dev_tool_home_page_state.h"

#include "dev_loop/dev_output_folder.h"
#include "shared/general_error.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace kel {

DevToolHomePageState::DevToolHomePageState(HomePageServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      platform_(*services_.platform),
      mailbox_(std::make_shared<GuiMailbox>(this)),
      diskJobs_(DetachedQueue::create()),
      changes_([this](std::function<void()> task) { onGuiThread(std::move(task)); },
               [this](const std::vector<WatchEvent>& changes) { onChanges(changes); }) {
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
  // builds, releases and clearing are cancelled first, so this waits for
  // their next file at most. The server itself keeps running; it belongs to
  // the process.
  clearStop_.request_stop();
  session_.reset();
}

void DevToolHomePageState::endForClose() {
  clearStop_.request_stop();
  // Without a session no server was ever started from this screen.
  if (!session_) return;
  session_->cancel();
  session_->stopServerNow();
}

void DevToolHomePageState::onGuiThread(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void DevToolHomePageState::logFromWorker(std::string line) {
  onGuiThread([this, line = std::move(line)] { _log(line); });
}

void DevToolHomePageState::withDevOutputDirectory(
    std::function<void(std::filesystem::path folder, bool isFolder)> then,
    std::function<void(const std::string& error)> failed) {
  std::filesystem::path appSupport;
  try {
    appSupport = platform_.applicationSupportDirectory();
  } catch (const std::exception& error) {
    failed(errorText(error));
    return;
  }
  diskJobs_->post(
      [mailbox = mailbox_, appSupport, then = std::move(then), failed = std::move(failed)] {
        std::filesystem::path folder;
        bool isFolder = false;
        std::optional<std::string> failure;
        try {
          folder = devOutputFolderIn(appSupport);
          std::error_code error;
          isFolder = std::filesystem::is_directory(folder, error);
        } catch (const std::exception& error) {
          failure = errorText(error);
        }
        // Run only on the GUI thread, and only while the screen lives.
        mailbox->post([=] {
          if (failure) {
            failed(*failure);
          } else {
            then(folder, isFolder);
          }
        });
      });
}

}  // namespace kel
