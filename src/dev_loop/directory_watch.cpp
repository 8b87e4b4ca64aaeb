/*
 * Chooses how a folder is watched. On Linux with the automatic backend it tries an inotify watch.
 * If that throws std::system_error, it falls back to polling and hands the polling watch a
 * one-line explanation. Otherwise polling is used with no explanation. watchChangeWord maps a
 * change to its log word.
 */
#include "dev_loop/directory_watch.h"

#include "dev_loop/inotify_directory_watch.h"
#include "dev_loop/polling_directory_watch.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kel {

std::string_view watchChangeWord(WatchChange change) {
  switch (change) {
    case WatchChange::add:
      return "add";
    case WatchChange::modify:
      return "modify";
    case WatchChange::remove:
      return "remove";
  }
  // Reached only for a value outside the enum.
  return "modify";
}

std::unique_ptr<DirectoryWatch> startDirectoryWatch(const std::filesystem::path& folder,
                                                    WatchCallbacks callbacks,
                                                    WatchOptions options) {
  std::string problem;
#ifdef __linux__
  if (options.backend == WatchBackend::automatic) {
    try {
      // callbacks and options are passed as copies here, so they remain intact for the polling
      // fallback if this throws.
      return std::make_unique<InotifyDirectoryWatch>(folder, callbacks, options);
    } catch (const std::system_error& error) {
      // EMFILE means the per-user instance limit was reached, so the message adds how to raise it.
      const bool tooMany = error.code().value() == EMFILE;
      problem = "⚠️ File notifications are unavailable for " + folder.string() + " (" +
                std::strerror(error.code().value()) + ") — watching by polling instead, so " +
                "changes are noticed up to a second later." +
                (tooMany ? " Raise fs.inotify.max_user_instances (e.g. sudo sysctl "
                           "fs.inotify.max_user_instances=1024) for instant rebuilds."
                         : "");
    }
  }
#endif
  // problem is empty when polling was asked for, or on platforms without inotify.
  return std::make_unique<PollingDirectoryWatch>(folder, std::move(callbacks), std::move(options),
                                                 std::move(problem));
}

}  // namespace kel
