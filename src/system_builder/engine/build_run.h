// One build in progress: its options, what the previous build into the same
// target remembered, what this build learns, and the rule for writing an
// output: only when its content changes. Internal to the builder.
#pragma once

#include "build.h"
#include "build_state.h"
#include "build_state_store.h"
#include "leftovers.h"
#include "system_builder/formats/archive_pieces.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kel {

// How an output's bytes relate to its content. A package's bytes differ from
// build to build in the gzip header's time alone; the content is the same.
enum class OutputKind { text, package };

// A resources-folder file that this build wrote, with the archive piece made
// of it: in memory, or already in the state's pack.
struct WrittenPackage {
  FileIdentity identity;
  ContentDigest contentHash;
  std::optional<ArchivePiece> piece;
  std::optional<PieceMemory> stored;
};

class BuildRun {
 public:
  // `store` may be null: then nothing is remembered and nothing reused.
  // `temporaryTag` is the tag of every temporary name the build writes.
  BuildRun(std::filesystem::path target, const BuildOptions& options, BuildStateStore* store,
           std::string temporaryTag);

  const BuildOptions& options() const { return options_; }
  const std::filesystem::path& target() const { return target_; }
  // The store while the cache works; null without one or once it failed.
  BuildStateStore* store() const {
    return store_ != nullptr && store_->usable() ? store_ : nullptr;
  }
  const BuildState& previous() const { return store_ != nullptr ? store_->previous() : empty_; }
  BuildState& next() { return next_; }
  BuildReport& report() { return report_; }
  const std::string& temporaryTag() const { return temporaryTag_; }
  // What stopped builds left in the target: removed from every folder the
  // build writes into, before it writes there.
  const Leftovers& leftovers() const {
    return store_ != nullptr ? store_->leftovers() : noLeftovers_;
  }

  // Makes `file` (at `relative`, its "/"-separated path in the target) hold
  // content whose hash is `contentHash`. Nothing is written when the file
  // still has the identity and content it had when the previous build wrote
  // it, or when its bytes already equal what `makeBytes` gives. Returns true
  // when the file was written.
  bool ensureOutput(const std::filesystem::path& file, const std::string& relative,
                    const ContentDigest& contentHash, OutputKind kind,
                    const std::function<std::string()>& makeBytes);

  // The identity of `file` when it is as the previous build left it with
  // content `contentHash`; nothing otherwise. Safe from any thread.
  std::optional<FileIdentity> unchangedOutput(const std::filesystem::path& file,
                                              const std::string& relative,
                                              const ContentDigest& contentHash) const;

  // Runs `commit`, which puts the new file at `relative` in place and gives
  // its identity, and counts the output as written; tells why first. In a
  // dry run `commit` is not run and the identity is empty. A commit that fails
  // after the new file took the name (its identity could not be read) has
  // still written it, and the caller hears of it all the same.
  FileIdentity commitOutput(const std::filesystem::path& file, const std::string& relative,
                            std::string_view reason, const std::function<FileIdentity()>& commit);

  // Writes `bytes` to `file`, written for `reason`, and remembers it. In a
  // dry run only remembers it, with an empty identity.
  FileIdentity writeOutput(const std::filesystem::path& file, const std::string& relative,
                           const ContentDigest& contentHash, std::string_view bytes,
                           std::string_view reason);

  // Removes the leftovers of stopped builds directly in `folder`; in a dry
  // run only tells of them.
  void clearLeftovers(const std::filesystem::path& folder);
  // The same for one leftover file, listed in a folder.
  void clearLeftover(const std::filesystem::path& file);

  // Whether the build only plans: see BuildOptions::dryRun.
  bool dryRun() const { return options_.dryRun; }
  // Outputs the build wrote or, in a dry run, would write.
  std::size_t outputsWritten() const { return planned_.size(); }
  // Remembers that `file` holds content `contentHash` as it is now.
  void keepOutput(const std::string& relative, const FileIdentity& identity,
                  const ContentDigest& contentHash) {
    keepOutput(nameKey(relative), identity, contentHash);
  }
  // The same by the key of the relative path, for callers that have it.
  void keepOutput(NameKey relative, const FileIdentity& identity, const ContentDigest& contentHash);

  // Whether this build learned anything the previous state does not say:
  // when not, the state need not be written again.
  void noteChange() { changed_ = true; }
  bool changed() const { return changed_; }

  // Resources-folder files written by this build, by relative path.
  std::map<std::string, WrittenPackage>& writtenPackages() { return writtenPackages_; }

 private:
  // Counts an output file written at `relative` and tells the caller.
  void outputWritten(const std::string& relative);
  // Tells the caller that the output at `relative` is written for `reason`;
  // false in a dry run, where that is all.
  bool announceWrite(const std::string& relative, std::string_view reason);
  void announceRemoval(const std::filesystem::path& file);

  std::filesystem::path target_;
  const BuildOptions& options_;
  BuildStateStore* store_;
  std::string temporaryTag_;
  Leftovers noLeftovers_;
  BuildState empty_;
  BuildState next_;
  BuildReport report_;
  std::map<std::string, WrittenPackage> writtenPackages_;
  std::set<NameKey> planned_;       // outputs written or to write
  std::set<std::string> toRemove_;  // leftovers told of in a dry run
  bool changed_ = false;
};

// True when `existing` (the bytes of a file on disk) holds the same content
// as `fresh`: equal bytes, apart from a package's gzip time.
bool sameOutputBytes(std::string_view existing, std::string_view fresh, OutputKind kind);

}  // namespace kel
