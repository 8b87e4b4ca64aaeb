/*
 * Keeps a mutex-guarded list of real folder paths whose changes are ignored. Entries from
 * addForGood have id 0 and never end. Entries from ignoreWhile end when their Scope does, yet
 * still cover for kAfterglow afterwards, and are erased at a later end(). covers asks about any
 * live entry, while coversForGood asks only about permanent ones. All paths are compared after
 * resolving them to real paths.
 */
#include "dev_loop/ignored_folders.h"

#include <algorithm>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;

fs::path realPathOf(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  // weakly_canonical resolves the part that exists. If it fails, the absolute path is normalised
  // lexically, without resolving links.
  if (error) real = fs::absolute(path, error).lexically_normal();
  // "a/b/" and "a/b" name the same folder.
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

bool isSameOrBelow(const fs::path& path, const fs::path& folder) {
  const auto& text = path.native();
  const auto& prefix = folder.native();
  // This is a prefix test on the native text, bounded at a separator. "/a/b/c" is below "/a/b",
  // but "/a/bc" is not, and a prefix that ends in a separator, such as "/", matches anything that
  // begins with it.
  if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  return text.size() == prefix.size() || text[prefix.size()] == fs::path::preferred_separator ||
         prefix.back() == fs::path::preferred_separator;
}

std::shared_ptr<IgnoredFolders> IgnoredFolders::create() {
  // The set is always owned by a shared_ptr, which shared_from_this in ignoreWhile relies on.
  return std::shared_ptr<IgnoredFolders>(new IgnoredFolders());
}

void IgnoredFolders::addForGood(const fs::path& folder) {
  auto real = realPathOf(folder);
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(real), 0, {}, false});
}

IgnoredFolders::Scope IgnoredFolders::ignoreWhile(const fs::path& folder) {
  auto real = realPathOf(folder);
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextId_++;
  entries_.push_back({std::move(real), id, {}, false});
  // The Scope shares ownership of the set, so the set outlives any Scope still open.
  return Scope(shared_from_this(), id);
}

void IgnoredFolders::end(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // Pruning happens only here: entries whose afterglow has passed are erased before this scope is
  // marked as ended.
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.scopeEnded && entry.until <= now;  // long over
  });
  for (auto& entry : entries_) {
    if (entry.id == id) {
      entry.scopeEnded = true;
      // The entry keeps covering for kAfterglow, so changes noticed shortly after the scope ends
      // are still ignored.
      entry.until = now + kAfterglow;
    }
  }
}

bool IgnoredFolders::covers(const fs::path& realPath) const {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return (!entry.scopeEnded || now < entry.until) && isSameOrBelow(realPath, entry.realPath);
  });
}

bool IgnoredFolders::coversForGood(const fs::path& realPath) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.id == 0 && isSameOrBelow(realPath, entry.realPath);
  });
}

bool IgnoredFolders::anyForGood() const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& entry) { return entry.id == 0; });
}

bool isIgnoredChange(const IgnoredFolders* ignored, const fs::path& path) {
  // A null set covers nothing; the path is resolved before the prefix test.
  return ignored != nullptr && ignored->covers(realPathOf(path));
}

IgnoredFolders::Scope& IgnoredFolders::Scope::operator=(Scope&& other) noexcept {
  if (this != &other) {
    // The scope this object held is ended before it takes over the other's. The moved-from
    // shared_ptr becomes null, so the other's destructor ends nothing.
    if (owner_) owner_->end(id_);
    owner_ = std::move(other.owner_);
    id_ = other.id_;
  }
  return *this;
}

IgnoredFolders::Scope::~Scope() {
  // A moved-from Scope has no owner and ends nothing.
  if (owner_) owner_->end(id_);
}

}  // namespace kel
