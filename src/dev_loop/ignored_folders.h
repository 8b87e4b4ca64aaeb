// Folders whose changes a watch does not report: the dev output folder (an
// input folder that contains it would otherwise rebuild after every build,
// without end) and, while a release is being written, the release folder.
// Shared between the watch's thread and the threads that add and end entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace kel {

// The path with links and "." / ".." resolved as far as it exists, so that a
// folder is recognised whichever way it is reached.
std::filesystem::path realPathOf(const std::filesystem::path& path);

class IgnoredFolders : public std::enable_shared_from_this<IgnoredFolders> {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a folder stays ignored after its scope ended: notifications of
  // its last writes may still be on their way (write coalescing, polling).
  static constexpr std::chrono::milliseconds kAfterglow{1500};

  // Ends the ignoring of one folder when destroyed.
  class Scope {
   public:
    Scope() = default;
    Scope(Scope&& other) noexcept = default;
    Scope& operator=(Scope&& other) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    friend class IgnoredFolders;
    Scope(std::shared_ptr<IgnoredFolders> owner, std::uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    std::shared_ptr<IgnoredFolders> owner_;
    std::uint64_t id_ = 0;
  };

  static std::shared_ptr<IgnoredFolders> create();

  // Ignored from now on, for good: the watch does not even look below it.
  void addForGood(const std::filesystem::path& folder);
  // Ignored until the scope ends, and kAfterglow after that.
  [[nodiscard]] Scope ignoreWhile(const std::filesystem::path& folder);

  // `realPath` (see realPathOf) is an ignored folder or lies below one.
  bool covers(const std::filesystem::path& realPath) const;
  // As covers, for folders ignored for good only.
  bool coversForGood(const std::filesystem::path& realPath) const;
  // Something is ignored for good (saves resolving paths when nothing is).
  bool anyForGood() const;

 private:
  IgnoredFolders() = default;
  struct Entry {
    std::filesystem::path realPath;
    std::uint64_t id = 0;     // 0: for good
    Clock::time_point until;  // only once its scope ended
    bool scopeEnded = false;
  };
  void end(std::uint64_t id);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
};

// True when a change at `path` (as the watch sees it) is to be left out.
bool isIgnoredChange(const IgnoredFolders* ignored, const std::filesystem::path& path);

// True when `path` is `folder` or lies below it (both real paths).
bool isSameOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace kel
