/*
 * Decides, for each output of a build, whether the file already in the target can stay or must be
 * written, and records the outcome in the next state. ensureOutput first asks planOutput, using
 * the previous state's memory and the file's identity on disk, then falls back to comparing bytes,
 * and only then calls writeOutput. Every write or commit is first announced through announceWrite,
 * which adds it to planned_ and tells the caller, and goes no further in a dry run. outputWritten
 * then counts real writes in the report, and changed_ records whether the next state differs from
 * the previous one.
 */
#include "build_run.h"

#include "base/file_io.h"
#include "output_plan.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// Any failure to read the file, such as a missing file, counts as not holding the bytes.
bool holdsBytes(const fs::path& file, std::string_view bytes) {
  try {
    return readFileBytes(file) == bytes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// previous() is read through store_, so the reservations below use the previous state's sizes, or
// empty_'s when there is no store.
BuildRun::BuildRun(fs::path target, const BuildOptions& options, BuildStateStore* store,
                   std::string temporaryTag)
    : target_(std::move(target)),
      options_(options),
      store_(store),
      temporaryTag_(std::move(temporaryTag)) {
  // A build mostly keeps what the previous one had.
  next_.outputs.reserve(previous().outputs.size());
  next_.pieces.reserve(previous().pieces.size());
}

bool sameOutputBytes(std::string_view existing, std::string_view fresh, OutputKind kind) {
  if (existing.size() != fresh.size()) return false;
  // Text, and anything shorter than a 10-byte gzip header, must match exactly. A package compares
  // all bytes but 4 to 7, so two 20-byte packages that differ only at byte 5 count as the same.
  if (kind == OutputKind::text || existing.size() < 10) return existing == fresh;
  // Bytes 4 to 7 of a gzip member are the time it was made.
  return existing.substr(0, 4) == fresh.substr(0, 4) && existing.substr(8) == fresh.substr(8);
}

std::optional<FileIdentity> BuildRun::unchangedOutput(const fs::path& file,
                                                      const std::string& relative,
                                                      const ContentDigest& contentHash) const {
  const OutputMemory* known = previous().outputs.find(nameKey(relative));
  // Only an output that the previous state remembers with this very content hash can be reused;
  // otherwise the disk is not looked at.
  if (known == nullptr || known->contentHash != contentHash) return {};
  const std::optional<FileIdentity> current = regularFileIdentityOf(file);
  // planOutput decides from the memory and the file's present identity; any answer but keep means
  // the caller must check or write the file.
  if (planOutput(known, current, contentHash) != OutputAction::keep) return {};
  return current;
}

void BuildRun::keepOutput(NameKey relative, const FileIdentity& identity,
                          const ContentDigest& contentHash) {
  const OutputMemory* known = previous().outputs.find(relative);
  // Any difference from the previous memory, including no memory at all, marks the state as
  // changed so that it is written again.
  if (known == nullptr || known->identity != identity || known->contentHash != contentHash)
    changed_ = true;
  next_.outputs.put(relative, OutputMemory{identity, contentHash});
}

bool BuildRun::announceWrite(const std::string& relative, std::string_view reason) {
  // The key is recorded even in a dry run, so outputsWritten counts what would be written.
  planned_.insert(nameKey(relative));
  if (options_.onOutputChange)
    options_.onOutputChange(OutputChange{OutputChange::Kind::write, relative, reason});
  return !options_.dryRun;
}

void BuildRun::announceRemoval(const fs::path& file) {
  // Paths are reported relative to the target with "/" separators, like the relative names given
  // to the write methods.
  const std::string relative = file.lexically_relative(target_).generic_string();
  // A dry run leaves the file, so a folder looked at twice shows it twice.
  if (options_.dryRun && !toRemove_.insert(relative).second) return;
  if (options_.onOutputChange)
    options_.onOutputChange(
        OutputChange{OutputChange::Kind::remove, relative, output_reason::leftover});
}

void BuildRun::clearLeftovers(const fs::path& folder) {
  // The callback announces each file that Leftovers removes, or would remove in a dry run.
  leftovers().removeFrom(
      folder, [this](const fs::path& file) { announceRemoval(file); }, options_.dryRun);
}

void BuildRun::clearLeftover(const fs::path& file) {
  if (Leftovers::remove(file, options_.dryRun)) announceRemoval(file);
}

FileIdentity BuildRun::writeOutput(const fs::path& file, const std::string& relative,
                                   const ContentDigest& contentHash, std::string_view bytes,
                                   std::string_view reason) {
  FileIdentity identity;
  // In a dry run the output is remembered with an empty identity, and changed_ is set whatever
  // keepOutput found.
  if (!announceWrite(relative, reason)) {
    keepOutput(relative, identity, contentHash);
    changed_ = true;
    return identity;
  }
  try {
    identity = writeFileAtomic(file, bytes, temporaryTag_);
  } catch (...) {
    // Failed after the new file took the name, its bytes are there.
    if (holdsBytes(file, bytes)) outputWritten(relative);
    throw;
  }
  // The output is remembered and counted only after the write has returned its identity.
  keepOutput(relative, identity, contentHash);
  outputWritten(relative);
  changed_ = true;
  return identity;
}

FileIdentity BuildRun::commitOutput(const fs::path& file, const std::string& relative,
                                    std::string_view reason,
                                    const std::function<FileIdentity()>& commit) {
  // In a dry run nothing runs and an empty identity is returned; the announcement is all that
  // records the output.
  if (!announceWrite(relative, reason)) return {};
  // The identity from before the commit lets a failed commit tell whether the file at that name
  // was replaced.
  const std::optional<FileIdentity> before = regularFileIdentityOf(file);
  FileIdentity identity;
  try {
    identity = commit();
  } catch (...) {
    std::optional<FileIdentity> after = before;
    try {
      after = regularFileIdentityOf(file);
    } catch (const std::exception&) {
      // Nothing more is known: taken as it was.
    }
    // If the identity cannot be read after the failure, after stays equal to before and the output
    // is not counted.
    if (after != before) outputWritten(relative);
    throw;
  }
  // Unlike writeOutput, this does not remember the output and leaves changed_ alone.
  outputWritten(relative);
  return identity;
}

void BuildRun::outputWritten(const std::string& relative) {
  // filesWritten counts actual writes, while planned_ also holds dry-run announcements and writes
  // that failed.
  ++report_.filesWritten;
  if (options_.onOutputWritten) options_.onOutputWritten(relative);
}

bool BuildRun::ensureOutput(const fs::path& file, const std::string& relative,
                            const ContentDigest& contentHash, OutputKind kind,
                            const std::function<std::string()>& makeBytes) {
  const std::optional<FileIdentity> current = regularFileIdentityOf(file);
  const OutputMemory* known = previous().outputs.find(nameKey(relative));
  // keep means unchanged since the previous build. compare means the file is present but not
  // vouched for, so its bytes decide. Every other action leads to a write.
  const OutputAction action = planOutput(known, current, contentHash);
  if (action == OutputAction::keep) {
    keepOutput(relative, *current, contentHash);
    return false;
  }
  // makeBytes runs only after the keep check fails. Comparing current->size first avoids reading a
  // file whose length already differs.
  const std::string bytes = makeBytes();
  // A file the state does not vouch for may still hold these very bytes
  // (a build without state over earlier outputs): then it stays as it is.
  if (action == OutputAction::compare && current->size == bytes.size() &&
      sameOutputBytes(readFileBytes(file), bytes, kind)) {
    keepOutput(relative, *current, contentHash);
    return false;
  }
  // The reason depends on the memory, on what is on disk, and on whether the previous state
  // remembered any outputs at all.
  writeOutput(file, relative, contentHash, bytes,
              outputReason(known, current, previous().outputs.size() != 0));
  return true;
}

}  // namespace kel
