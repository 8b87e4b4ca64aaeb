#include "resource_build.h"

#include "base/console.h"
#include "base/content_digest.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/name_endings.h"
#include "base/ordered_workers.h"
#include "output_plan.h"
#include "resource_plan.h"
#include "system_builder/composition/resource_record.h"
#include "system_builder/formats/package.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

// What one resource file turns into; made on a worker thread.
struct Prepared {
  ResourceMemory memory;
  NameKey packageKey = 0;              // of the package's path
  bool sameContent = false;            // the bytes are those the previous build read
  std::optional<std::string> package;  // made when the package may have to be written
  std::optional<FileIdentity> onDisk;  // the package file already holds this content
  std::optional<ArchivePiece> piece;   // of the package, when it is to be written
  bool absent = false;                 // not a regular file when it was read
};

// An entry's pretty text at the depth of the catalogue's array.
std::string catalogueEntryText(const JsonObject& entry) {
  std::string text = "    ";
  for (const char c : prettyJson(entry)) {
    text += c;
    if (c == '\n') text += "    ";
  }
  return text;
}

// The pretty text of {"resources": [entries]}.
std::string catalogueText(const std::vector<const ResourceMemory*>& entries) {
  if (entries.empty()) return "{\n  \"resources\": []\n}";
  std::size_t size = 64;
  for (const ResourceMemory* entry : entries) size += entry->entryText.size() + 2;
  std::string text;
  text.reserve(size);
  text += "{\n  \"resources\": [\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ",\n";
    text += entries[i]->entryText;
  }
  text += "\n  ]\n}";
  return text;
}

std::string tarName(const std::string& packageName) {
  return "resources/" + packageName + ".kel";
}

// Carries out a system's resource plan: reads what the plan cannot decide
// without reading, writes the packages whose content changed, and puts the
// catalogue together.
class CatalogueBuild {
 public:
  CatalogueBuild(BuildRun& run, const SystemStep& system, const SystemMemory* before,
                 SystemMemory& after)
      : run_(run),
        system_(system),
        before_(before),
        after_(after),
        packageFolder_(system.target / "resources") {}

  std::size_t packagesWritten() const { return packagesWritten_; }

  void run(InstancesListing instances, const std::function<const ResourcesFolder&()>& packages) {
    for (const std::string& line : instances.lines) consoleLine(line);
    seenAt_ = instances.seenAt;
    instancesFolder_ = std::move(instances.folder);
    std::vector<ListedResource> resources;
    resources.reserve(instances.files.size());
    for (ListedEntry& entry : instances.files) {
      if (!entry.isFolder) resources.push_back({std::move(entry.name), entry.identity});
    }
    std::vector<ListedPackage> listed;
    for (const ListedFile& file : packages().files) {
      if (file.inside.find('/') == std::string::npos) listed.push_back({file.key, file.identity});
    }
    plan_ = planResources(std::move(resources), before_, run_.previous().outputs, listed,
                          [this](std::string_view name) { return packageKey(name); });
    const std::size_t count = plan_.files.size();
    remembered_.resize(count);

    // Only files that must be read go to the workers; the others are taken
    // over in order between them.
    const std::vector<std::size_t>& work = plan_.toRead;
    slot_.resize(count);
    for (std::size_t k = 0; k < work.size(); ++k) slot_[work[k]] = k;
    prepared_.resize(work.size());
    std::size_t next = 0;
    const auto consumeUpTo = [&](std::size_t end) {
      for (; next < end; ++next) {
        if (run_.options().stop.stop_requested()) throw BuildCancelled();
        consume(next);
        reportProgress(next + 1, count);
      }
    };
    try {
      runOrdered(
          work.size(), kWindow, [&](std::size_t k) { prepared_[k] = prepare(work[k], false); },
          [&](std::size_t k) { consumeUpTo(work[k] + 1); });
      consumeUpTo(count);
    } catch (...) {
      writePending();
      throw;
    }
    run_.report().resourcesRemoved += plan_.removed;
    if (!plan_.catalogueAsBefore) run_.noteChange();
    writeCatalogue();
    after_.resources.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (remembered_[i] == nullptr) continue;
      ResourceMemory memory = *remembered_[i];
      memory.position = i;
      after_.resources.put(plan_.files[i].key, std::move(memory));
    }
  }

 private:
  // Results may run ahead of the writes by this many files.
  static constexpr std::size_t kWindow = 256;

  std::int64_t granularity() const { return run_.options().timestampGranularity.count(); }

  fs::path inputPath(std::size_t i) const { return instancesFolder_ / plan_.files[i].name; }

  std::string packageRelative(std::string_view packageName) const {
    std::string relative;
    system_.resourcesPath(relative, packageName, ".kel");
    return relative;
  }

  // The key of packageRelative(packageName), without a string of its own:
  // it is asked for every resource of every build.
  NameKey packageKey(std::string_view packageName) const {
    thread_local std::string relative;
    system_.resourcesPath(relative, packageName, ".kel");
    return nameKey(relative);
  }

  Prepared prepare(std::size_t i, bool needPackage) const {
    const PlannedResource& file = plan_.files[i];
    const fs::path path = inputPath(i);
    Prepared item;
    std::optional<std::string> read = readRegularFile(path);
    if (!read) {
      item.absent = true;  // no longer a regular file: skipped as if it were not there
      return item;
    }
    const std::string& bytes = *read;
    ResourceMemory& memory = item.memory;
    memory.input = file.identity;
    memory.racy = isRacilyClean(file.identity, seenAt_, granularity());
    memory.inputHash = contentDigest(bytes);

    const ResourceMemory* known = file.previous;
    std::optional<JsonValue> document;
    if (known != nullptr && known->inputHash == memory.inputHash) {
      // Same bytes as last time: the same entry, its time included.
      item.sameContent = true;
      memory.packageName = known->packageName;
      memory.packageHash = known->packageHash;
      memory.entryText = known->entryText;
    } else {
      document = decodeJson(bytes, path.string());
      ResourceRecord record = describeResource(*document, path);
      memory.entryText = catalogueEntryText(record.entry);
      memory.packageName = std::move(record.packageName);
    }

    item.packageKey = packageKey(memory.packageName);
    if (!needPackage && plan_.superseded(i, item.packageKey)) {
      if (!item.sameContent) {
        item.package = gzipMember(prettyJson(*document));
        memory.packageHash = packageDigest(*item.package);
      }
      return item;
    }
    if (item.sameContent && !needPackage) {
      if (auto same = plan_.unchangedPackage(item.packageKey, memory.packageHash)) {
        item.onDisk = same;
        return item;
      }
    }
    if (!document) document = decodeJson(bytes, path.string());
    item.package = gzipMember(prettyJson(*document));
    memory.packageHash = packageDigest(*item.package);
    if (!needPackage) item.onDisk = holdsSameContent(memory, item.packageKey, *item.package);
    if (!item.onDisk)
      item.piece = archivePieceOf(tarName(memory.packageName), *item.package, std::time(nullptr));
    return item;
  }

  // The identity of the package file when it already holds this content.
  std::optional<FileIdentity> holdsSameContent(const ResourceMemory& memory, NameKey key,
                                               const std::string& package) const {
    if (auto same = plan_.unchangedPackage(key, memory.packageHash)) return same;
    // Not there when the folder was listed: nothing to compare with (one
    // written since by this build is the consuming side's to see).
    if (!plan_.listed(key)) return {};
    const fs::path target = packageFolder_ / (memory.packageName + ".kel");
    const std::optional<FileIdentity> current = regularFileIdentityOf(target);
    if (!current || current->size != package.size()) return {};
    if (sameOutputBytes(readFileBytes(target), package, OutputKind::package)) return current;
    return {};
  }

  // Writes the package of item i when needed and keeps what is remembered.
  void consume(std::size_t i) {
    const PlannedResource& file = plan_.files[i];
    if (file.action == ResourceAction::keep) {
      // The common case of a build after a small edit: nothing to copy.
      remembered_[i] = file.previous;
      const ResourceMemory& memory = *file.previous;
      if (!pending_.empty()) pending_.erase(memory.packageName);
      const auto& written = run_.writtenPackages();
      if (written.empty() || !written.contains(packageRelative(memory.packageName))) {
        run_.keepOutput(file.packageKey, *file.package, memory.packageHash);
        return;
      }
    }
    Prepared item;
    if (file.action != ResourceAction::read) {
      item.memory = *file.previous;
      item.packageKey = file.packageKey;
      item.sameContent = true;
      item.onDisk = file.package;
    } else {
      item = std::move(*prepared_[slot_[i]]);
      prepared_[slot_[i]].reset();
      if (item.absent) {
        // Written here, in listing order, whatever thread found it.
        consoleLine("[builder][WARN] Skipping " + inputPath(i).string() + ": not a regular file");
        run_.noteChange();
        return;
      }
      ++(item.sameContent ? run_.report().resourcesChecked : run_.report().resourcesPackaged);
    }
    if (file.previous == nullptr) {
      ++run_.report().resourcesAdded;
    } else if (!item.sameContent) {
      ++run_.report().resourcesChanged;
    }
    remembered_[i] = &owned_.emplace_back(item.memory);
    if (plan_.superseded(i, item.packageKey)) {
      // Written only if the build ends before the later file is reached.
      pending_.insert_or_assign(item.memory.packageName, Pending{i, std::move(item)});
    } else {
      pending_.erase(item.memory.packageName);
      settlePackage(i, item);
    }
  }

  // Makes the package of item i hold its content.
  void settlePackage(std::size_t i, Prepared& item) {
    const std::string relative = packageRelative(item.memory.packageName);
    const auto& written = run_.writtenPackages();
    const auto earlier = written.find(relative);
    if (earlier != written.end()) {
      // An earlier file of this system has the same package name and wrote
      // it already: the later one wins, as in listing order.
      if (earlier->second.contentHash == item.memory.packageHash) return;
    } else if (item.onDisk) {
      run_.keepOutput(relative, *item.onDisk, item.memory.packageHash);
      return;
    }
    if (!item.package) item = prepare(i, true);
    writePackage(item, relative, writeReason(plan_.files[i], item, relative));
  }

  // Why the package of `file` is written: its input, else the package file.
  std::string_view writeReason(const PlannedResource& file, const Prepared& item,
                               const std::string& relative) const {
    const bool anyPrevious = run_.previous().outputs.size() != 0;
    const ResourceMemory* known = file.previous;
    if (known == nullptr)
      return anyPrevious ? output_reason::newInput : output_reason::noPreviousBuild;
    if (!item.sameContent) {
      if (known->input.size != item.memory.input.size) return output_reason::inputChangedSize;
      if (known->input.modifiedNs != item.memory.input.modifiedNs)
        return output_reason::inputChangedTime;
      return output_reason::inputChangedContent;
    }
    return outputReason(run_.previous().outputs.find(nameKey(relative)),
                        regularFileIdentityOf(packageFolder_ / (item.memory.packageName + ".kel")),
                        anyPrevious);
  }

  // A build that fails leaves each package as a build in listing order would
  // have: holding the content of the last file before the failure.
  void writePending() {
    for (auto& [name, pending] : pending_) {
      try {
        settlePackage(pending.index, pending.item);
      } catch (const std::exception&) {
        // The first error is the one reported.
      }
    }
  }

  void writePackage(Prepared& item, const std::string& relative, std::string_view reason) {
    WrittenPackage written;
    written.contentHash = item.memory.packageHash;
    written.identity = run_.writeOutput(packageFolder_ / (item.memory.packageName + ".kel"),
                                        relative, item.memory.packageHash, *item.package, reason);
    ArchivePiece piece = item.piece ? std::move(*item.piece)
                                    : archivePieceOf(tarName(item.memory.packageName),
                                                     *item.package, std::time(nullptr));
    if (BuildStateStore* store = run_.store())
      written.stored = store->append(piece, written.identity);
    if (!written.stored) written.piece = std::move(piece);
    run_.writtenPackages()[relative] = std::move(written);
    ++packagesWritten_;
  }

  void reportProgress(std::size_t done, std::size_t total) const {
    if (!run_.options().onProgress) return;
    BuildProgress progress;
    progress.system = system_.name;
    progress.systemNumber = system_.number;
    progress.systemCount = system_.count;
    progress.resourcesDone = done;
    progress.resourcesTotal = total;
    run_.options().onProgress(progress);
  }

  // resources.json and resources.kel. When no file was read again and the
  // listing is as before, the catalogue's text is the one it was.
  void writeCatalogue() {
    const std::string jsonFile = system_.target.string() + "/resources.json";
    const std::string jsonRelative = system_.relative + "/resources.json";
    const fs::path kelFile = system_.target / "resources.kel";
    const std::string kelRelative = system_.relative + "/resources.kel";
    if (plan_.catalogueAsBefore) {
      const ContentDigest& hash = before_->catalogueHash;
      auto json = run_.unchangedOutput(jsonFile, jsonRelative, hash);
      auto kel = run_.unchangedOutput(kelFile, kelRelative, hash);
      if (json && kel) {
        run_.keepOutput(jsonRelative, *json, hash);
        run_.keepOutput(kelRelative, *kel, hash);
        after_.catalogueHash = hash;
        consoleLine("[builder] resources bundled: " + std::to_string(plan_.files.size()));
        return;
      }
    }
    std::vector<const ResourceMemory*> entries;
    entries.reserve(remembered_.size());
    for (const ResourceMemory* entry : remembered_) {
      if (entry != nullptr) entries.push_back(entry);
    }
    const std::string text = catalogueText(entries);
    const ContentDigest hash = contentDigest(text);
    after_.catalogueHash = hash;
    run_.ensureOutput(jsonFile, jsonRelative, hash, OutputKind::text, [&] { return text; });
    run_.ensureOutput(kelFile, kelRelative, hash, OutputKind::package,
                      [&] { return gzipMember(text); });
    consoleLine("[builder] resources bundled: " + std::to_string(entries.size()));
  }

  struct Pending {
    std::size_t index;
    Prepared item;
  };

  BuildRun& run_;
  const SystemStep& system_;
  const SystemMemory* before_;
  SystemMemory& after_;
  const fs::path packageFolder_;
  std::size_t packagesWritten_ = 0;
  fs::path instancesFolder_;
  std::int64_t seenAt_ = 0;
  ResourcePlan plan_;
  std::vector<std::size_t> slot_;                  // where file i is in the work, if it is
  std::vector<std::optional<Prepared>> prepared_;  // by place in the work
  std::deque<ResourceMemory> owned_;               // records made by this build
  std::vector<const ResourceMemory*> remembered_;  // each file's record, old or new
  std::map<std::string, Pending> pending_;
};

}  // namespace

InstancesListing listInstancesFolder(const fs::path& folder, const ListingScope& scope) {
  InstancesListing listing;
  listing.folder = folder;
  listing.seenAt = fileSystemNowNs();
  ConsoleRecording heldBack(listing.lines, false);
  listing.files =
      listFolder(folder, scope, [](std::string_view name) { return endsWithJsonInAnyCase(name); });
  return listing;
}

std::size_t buildResourceCatalogue(BuildRun& run, InstancesListing instances,
                                   const SystemStep& system, const SystemMemory* before,
                                   SystemMemory& after,
                                   const std::function<const ResourcesFolder&()>& packages) {
  after.resources.clear();
  CatalogueBuild build(run, system, before, after);
  build.run(std::move(instances), packages);
  return build.packagesWritten();
}

}  // namespace kel
