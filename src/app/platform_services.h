// What the workbench asks of the desktop: a folder picker, a URL launcher, the
// per-user application-support directory and its two modal dialogs. The
// product wires Qt's services (QtPlatformServices); tests wire fakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel {

enum class ReminderAnswer { close, openSite };

class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  // The native folder picker, opened without an initial folder; the chosen
  // folder's path (UTF-8), or nothing when the user dismissed it.
  virtual std::optional<std::string> pickFolder() = 0;

  virtual bool canOpenUrl(const std::string& url) = 0;
  // Opens the address in its default application (a web browser for http).
  virtual bool openUrl(const std::string& url) = 0;

  // The per-user application-support directory; throws when there is none.
  virtual std::filesystem::path applicationSupportDirectory() = 0;

  // "Clear Output Folder" confirmation: true only when "Delete" was chosen.
  virtual bool confirmClearOutput() = 0;

  // "Share your repository" reminder naming the directory site's host.
  virtual ReminderAnswer showRepositoryReminder(const std::string& directoryHostName) = 0;
};

}  // namespace kel
