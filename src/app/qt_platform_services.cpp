#include "app/qt_platform_services.h"

#include "base/path_text.h"
#include "shared/general_error.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>

namespace kel {

std::optional<std::string> QtPlatformServices::pickFolder() {
  const QString folder = QFileDialog::getExistingDirectory(dialogParent_);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

bool QtPlatformServices::canOpenUrl(const std::string& url) {
  const QUrl address(QString::fromStdString(url));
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
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

std::filesystem::path QtPlatformServices::applicationSupportDirectory() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) {
    throw GeneralError("This system has no per-user application data folder");
  }
  return pathFromUtf8(folder.toStdString());
}

bool QtPlatformServices::confirmClearOutput() {
  QMessageBox dialog(dialogParent_);
  dialog.setWindowTitle(QStringLiteral("Clear Output Folder"));
  dialog.setText(
      QStringLiteral("Are you sure you want to delete everything in the output folder?"));
  auto* cancel = dialog.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  cancel->setFlat(true);
  auto* remove = dialog.addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
  dialog.setDefaultButton(remove);
  dialog.setEscapeButton(cancel);  // closing the dialog any other way means no
  dialog.exec();
  return dialog.clickedButton() == remove;
}

ReminderAnswer QtPlatformServices::showRepositoryReminder(const std::string& directoryHostName) {
  QMessageBox dialog(dialogParent_);
  dialog.setWindowTitle(QStringLiteral("Share your repository"));
  dialog.setText(QStringLiteral("Once you host it, remember to add your repository to ") +
                 QString::fromStdString(directoryHostName) +
                 QStringLiteral(" so the community can find it."));
  auto* close = dialog.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
  auto* openSite = dialog.addButton(QStringLiteral("Open site"), QMessageBox::ActionRole);
  close->setFlat(true);
  openSite->setFlat(true);
  dialog.setEscapeButton(close);
  dialog.exec();
  return dialog.clickedButton() == openSite ? ReminderAnswer::openSite : ReminderAnswer::close;
}

}  // namespace kel
