// Platform services for tests: scripted folder-picker and dialog answers, a
// URL launcher that records what it was asked to open, and a private
// application-support directory.
#pragma once

#include "app/platform_services.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kel::test {

class FakePlatform : public PlatformServices {
 public:
  explicit FakePlatform(std::filesystem::path appSupportDir)
      : appSupportDir_(std::move(appSupportDir)) {}

  // Answers of the next pickers, oldest first; a dismissed picker when empty.
  std::deque<std::optional<std::string>> pickerAnswers;
  std::deque<bool> clearAnswers;               // answers of the confirmation; "no" when empty
  std::deque<ReminderAnswer> reminderAnswers;  // "Close" when empty
  bool urlsCanBeOpened = true;
  bool appSupportAvailable = true;

  int pickerCount = 0;
  int clearDialogCount = 0;
  std::vector<std::string> reminderHostNames;
  std::vector<std::string> openedUrls;
  // Runs just before the confirmation dialog answers, to look at the screen.
  std::function<void()> whileClearDialogIsOpen;

  std::optional<std::string> pickFolder() override;
  bool canOpenUrl(const std::string& url) override;
  bool openUrl(const std::string& url) override;
  std::filesystem::path applicationSupportDirectory() override;
  bool confirmClearOutput() override;
  ReminderAnswer showRepositoryReminder(const std::string& directoryHostName) override;

 private:
  std::filesystem::path appSupportDir_;
};

}  // namespace kel::test
