/*
 * Each override answers from the front of its scripted queue, records what it was asked, and falls
 * back to a fixed answer once the queue is empty, so a test fills the queues and later reads the
 * counters and lists.
 */
#include "support/fake_platform.h"

#include "shared/general_error.h"

namespace kel::test {

// The count goes up on every call, even when no answer is queued. An empty queue gives nullopt,
// which is a dismissed picker.
std::optional<std::string> FakePlatform::pickFolder() {
  ++pickerCount;
  if (pickerAnswers.empty()) return std::nullopt;
  auto answer = pickerAnswers.front();
  pickerAnswers.pop_front();
  return answer;
}

bool FakePlatform::canOpenUrl(const std::string&) {
  return urlsCanBeOpened;
}

// The URL is recorded and success reported whatever urlsCanBeOpened says, since only canOpenUrl
// reads that flag.
bool FakePlatform::openUrl(const std::string& url) {
  openedUrls.push_back(url);
  return true;
}

std::filesystem::path FakePlatform::applicationSupportDirectory() {
  if (!appSupportAvailable) throw GeneralError("no application data folder");
  return appSupportDir_;
}

// The hook runs before an answer is taken, so it runs even when clearAnswers is empty and the
// result is false.
bool FakePlatform::confirmClearOutput() {
  ++clearDialogCount;
  if (whileClearDialogIsOpen) whileClearDialogIsOpen();
  if (clearAnswers.empty()) return false;
  const bool answer = clearAnswers.front();
  clearAnswers.pop_front();
  return answer;
}

// The host name is recorded before the answer, so calls that fall back to close are listed too.
ReminderAnswer FakePlatform::showRepositoryReminder(const std::string& directoryHostName) {
  reminderHostNames.push_back(directoryHostName);
  if (reminderAnswers.empty()) return ReminderAnswer::close;
  const auto answer = reminderAnswers.front();
  reminderAnswers.pop_front();
  return answer;
}

}  // namespace kel::test
