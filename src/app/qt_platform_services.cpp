/*
 * Implements the platform services with Qt: a native folder picker, a check and launch for web
 * addresses, the per-user data folder and two modal alerts. Every dialog is parented to
 * dialogParent_, which may still be null.
 */
#include "app/qt_platform_services.h"

#include "app/alert_dialog.h"

#include "base/path_text.h"
#include "shared/general_error.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

namespace kel {

std::optional<std::string> QtPlatformServices::pickFolder() {
  const QString folder = QFileDialog::getExistingDirectory(dialogParent_);
  // An empty result is how the picker reports a cancel, so it becomes no folder.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

bool QtPlatformServices::canOpenUrl(const std::string& url) {
  const QUrl address(QString::fromStdString(url));
  // Only valid http and https addresses are offered to the desktop; any other scheme is refused
  // before the platform check.
  if (!address.isValid() || (address.scheme() != "http" && address.scheme() != "https")) {
    return false;
  }
#if defined(Q_OS_LINUX)
  // Qt hands web addresses to xdg-open (or the desktop portal inside a
  // sandbox); without either nothing can show them.
  return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() ||
         qEnvironmentVariableIsSet("FLATPAK_ID");
#else
  return true;
#endif
}

bool QtPlatformServices::openUrl(const std::string& url) {
  // Returns Qt's verdict on whether a handler took the address.
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

std::filesystem::path QtPlatformServices::applicationSupportDirectory() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Qt gives an empty string when it cannot find such a location; the folder itself is not created
  // here.
  if (folder.isEmpty()) {
    throw GeneralError("This system has no per-user application data folder");
  }
  return pathFromUtf8(folder.toStdString());
}

bool QtPlatformServices::confirmClearOutput() {
  const auto answer =
      showAlert(dialogParent_, QStringLiteral("Clear Output Folder"),
                QStringLiteral("Are you sure you want to delete everything in the output folder?"),
                {{QStringLiteral("Cancel"), false, true}, {QStringLiteral("Delete"), true, false}});
  // showAlert's answer is the index of the chosen button, so 1 is Delete; any other answer keeps
  // the folder.
  return answer == 1u;
}

ReminderAnswer QtPlatformServices::showRepositoryReminder(const std::string& directoryHostName) {
  const auto answer = showAlert(
      dialogParent_, QStringLiteral("Share your repository"),
      QStringLiteral("Once you host it, remember to add your repository to ") +
          QString::fromStdString(directoryHostName) +
          QStringLiteral(" so the community can find it."),
      {{QStringLiteral("Close"), false, true}, {QStringLiteral("Open site"), false, false}});
  // Index 1 is Open site; every other answer, Close included, is read as closing.
  return answer == 1u ? ReminderAnswer::openSite : ReminderAnswer::close;
}

}  // namespace kel
