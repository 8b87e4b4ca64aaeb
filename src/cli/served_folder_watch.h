// What tells `kel serve`'s clients that the served folder changed: it builds
// nothing, so it watches the folder, and after each settled burst of changes
// publishes one build event that names the files the watch reported.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kel {
class DirectoryWatch;
class LocalServer;
enum class WatchChange;
}  // namespace kel

namespace kel::cli {

// Changes closer together than this are one burst: a tool that copies a
// build into the folder writes many files in a row.
inline constexpr std::chrono::milliseconds kServedBurstSettle{50};
// A burst that never ends is published this long after its first change, so
// that a held request is answered within half a second of a change.
inline constexpr std::chrono::milliseconds kServedLongestSettle{300};

class ServedFolderWatch {
 public:
  // Starts watching `folder` (the starting point is taken before this
  // returns); the watch's problems go to `onProblem`. `server` must outlive
  // this object.
  ServedFolderWatch(const std::filesystem::path& folder, LocalServer& server,
                    std::function<void(const std::string&)> onProblem);
  // Ends the watch; a burst still settling is not published.
  ~ServedFolderWatch();
  ServedFolderWatch(const ServedFolderWatch&) = delete;
  ServedFolderWatch& operator=(const ServedFolderWatch&) = delete;

 private:
  void onChange(WatchChange change, const std::filesystem::path& path);
  void publishBursts(std::stop_token stop);

  std::filesystem::path root_;
  LocalServer& server_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // Each file changed in the burst, by the first and the last change seen.
  std::map<std::string, std::pair<WatchChange, WatchChange>> burst_;
  std::chrono::steady_clock::time_point firstChange_;
  std::chrono::steady_clock::time_point lastChange_;
  std::jthread publisher_;  // before the watch: it must be there for its first event
  std::unique_ptr<DirectoryWatch> watch_;
};

}  // namespace kel::cli
