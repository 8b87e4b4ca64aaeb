// The product's platform services: Qt's native folder picker, the desktop's
// URL handlers, Qt's application-data location and message-box dialogs.
#pragma once

#include "app/platform_services.h"

class QWidget;

namespace kel {

class QtPlatformServices : public PlatformServices {
 public:
  // Dialogs are modal over this window (may be set after construction).
  void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

  std::optional<std::string> pickFolder() override;
  bool canOpenUrl(const std::string& url) override;
  bool openUrl(const std::string& url) override;
  std::filesystem::path applicationSupportDirectory() override;
  bool confirmClearOutput() override;
  ReminderAnswer showRepositoryReminder(const std::string& directoryHostName) override;

 private:
  QWidget* dialogParent_ = nullptr;
};

}  // namespace kel
