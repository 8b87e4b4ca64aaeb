#include "build.h"

#include "base/console.h"
#include "base/content_digest.h"
#include "base/file_descriptor.h"
#include "base/file_io.h"
#include "base/file_system.h"
#include "base/flush_tree.h"
#include "base/folder_listing.h"
#include "base/thread_count.h"
#include "base/unicode_text.h"
#include "base/work_pool.h"
#include "build_run.h"
#include "listings_ahead.h"
#include "resource_archive.h"
#include "resource_build.h"
#include "system_builder/composition/compose.h"
#include "system_builder/composition/system_folders.h"
#include "system_builder/formats/package.h"
#include "system_plan.h"
#include "system_sources.h"
#include "target_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;
namespace {

std::string memberJson(const JsonObject& document, std::string_view key) {
  const JsonValue* value = document.if_contains(key);
  return value == nullptr ? "null" : compactJson(*value);
}

// What the catalogue and the document files need of a composed document.
void rememberDocument(const JsonObject& document, SystemMemory& memory) {
  memory.hasData = !document.empty();
  memory.id = memberDisplayText(document, "id");
  memory.name = memberDisplayText(document, "name");
  memory.abbreviation = memberJson(document, "abbreviation");
  memory.version = memberJson(document, "version");
  memory.minAppVersion = memberJson(document, "min_app_version");
}

JsonObject catalogueEntry(const SystemMemory& memory, const std::string& path, bool isDev) {
  JsonObject entry;
  entry["id"] = memory.id;
  entry["name"] = memory.name;
  entry["abbreviation"] = decodeJson(memory.abbreviation);
  entry["version"] = isDev ? JsonValue("dev") : decodeJson(memory.version);
  entry["min_app_version"] = decodeJson(memory.minAppVersion);
  entry["path"] = path;
  return entry;
}

// One system: composed again only when its sources changed, its files
// written only when their content changed.
void processSystem(BuildRun& run, const SystemStep& system, std::vector<JsonObject>& entries,
                   ListingsAhead& ahead) {
  const fs::path& source = system.source;
  const ListingScope& scope = *system.scope;
  const std::string& name = system.name;
  const SystemMemory* before = previousSystem(run.previous(), name, source.string());
  SystemMemory& after = run.next().systems[name];
  after = SystemMemory{};
  after.sourceFolder = source.string();

  const SourceSnapshot sources =
      snapshotSystemSources(source, scope, run.options().timestampGranularity.count());
  // The document's pretty text: made once, for its hash and both files.
  std::optional<std::string> documentText;
  if (compositionAsBefore(before, sources.items)) {
    for (const std::string& line : before->lines) consoleLine(line);
    after.lines = before->lines;
    after.hasData = before->hasData;
    after.id = before->id;
    after.name = before->name;
    after.abbreviation = before->abbreviation;
    after.version = before->version;
    after.minAppVersion = before->minAppVersion;
    after.documentHash = before->documentHash;
  } else {
    JsonObject document;
    {
      ConsoleRecording recording(after.lines);
      document = buildSystemFromParts(source, scope);
    }
    rememberDocument(document, after);
    documentText = prettyJson(JsonValue(std::move(document)));
    after.documentHash = contentDigest(*documentText);
    const bool same = before != nullptr && before->documentHash == after.documentHash &&
                      before->lines == after.lines;
    ++(same ? run.report().systemsChecked : run.report().systemsComposed);
    run.noteChange();
    run.report().partFilesChanged += changedSourceFiles(
        before != nullptr ? before->sources : std::vector<SourceItem>{}, sources.items);
  }
  after.sources = sources.items;
  // A base or legacy file that could not be read or decoded is reported and
  // skipped; whether it was the reading that failed the lines do not prove,
  // so such a composition is done again next time, never taken as known.
  const bool reportedAFailure =
      std::any_of(after.lines.begin(), after.lines.end(),
                  [](const std::string& line) { return line.starts_with("[builder][ERROR]"); });
  after.sourcesRacy = sources.racy || reportedAFailure;

  if (!after.hasData) {
    consoleLine("[builder] No system data found in '" + source.string() + "'. Skipping.");
    return;
  }
  if (after.id.empty() || after.name.empty()) {
    consoleLine("[builder][WARN] Missing 'id' or 'name' in " + source.string() + "; skipping.");
    return;
  }

  run.clearLeftovers(system.target);
  // Composed again (quietly: its lines are out already) only when a file
  // must be written although the sources did not change.
  const auto text = [&]() -> const std::string& {
    if (!documentText) {
      std::vector<std::string> ignored;
      ConsoleRecording quiet(ignored, false);
      documentText = prettyJson(JsonValue(buildSystemFromParts(source, scope)));
    }
    return *documentText;
  };
  run.ensureOutput(system.target / "system.composed.json",
                   system.relative + "/system.composed.json", after.documentHash, OutputKind::text,
                   text);
  run.ensureOutput(system.target / "system.kel", system.relative + "/system.kel",
                   after.documentHash, OutputKind::package, [&] { return gzipMember(text()); });
  entries.push_back(catalogueEntry(after, name, run.options().isDev));

  const std::optional<fs::path> instancesFolder = findInstancesFolder(source, scope);
  if (!instancesFolder) {
    if (before != nullptr && !before->resources.empty()) run.noteChange();
    return;
  }
  const std::size_t index = system.number - 1;
  // Listed ahead, unless an earlier system writes into the same folder:
  // then now, after its writes.
  std::optional<ResourcesFolder> packages = ahead.packages(index);
  bool cleared = false;
  const auto listed = [&]() -> const ResourcesFolder& {
    if (!packages) packages = listResourcesFolder(system);
    if (!cleared) removeLeftovers(*packages, run);
    cleared = true;
    return *packages;
  };
  InstancesListing instances = ahead.instances(index, *instancesFolder);
  const std::size_t written =
      buildResourceCatalogue(run, std::move(instances), system, before, after, listed);
  if (written != 0 && run.dryRun()) {
    // Nothing was written: the folder is as listed, with what would be.
    const ResourcesFolder planned = withPlannedPackages(listed(), run, system);
    buildResourceArchive(run, system, before, after, &planned);
    return;
  }
  buildResourceArchive(run, system, before, after, written == 0 ? &listed() : nullptr);
}

void writeSystemsCatalogue(BuildRun& run, const std::vector<JsonObject>& entries) {
  JsonArray systems;
  systems.reserve(entries.size());
  for (const JsonObject& entry : entries) systems.push_back(entry);
  JsonObject catalogue;
  catalogue["systems"] = std::move(systems);
  const std::string text = prettyJson(JsonValue(std::move(catalogue)));
  const ContentDigest hash = contentDigest(text);

  const fs::path catalogueFile(run.target().string() + "/systems.json");
  run.clearLeftovers(run.target());
  run.ensureOutput(catalogueFile, "systems.json", hash, OutputKind::text, [&] { return text; });
  run.ensureOutput(catalogueFile.parent_path() / "systems.kel", "systems.kel", hash,
                   OutputKind::package, [&] { return gzipMember(text); });
}

// Facts stay facts: records of this build win, and records of the previous
// build that this one did not get to are kept.
void keepWhatWasNotRedone(BuildState& next, const BuildState& previous) {
  const auto keep = [](auto& into, const auto& from) {
    into.seal();
    std::vector<std::pair<std::uint64_t, std::decay_t<decltype(from.begin()->second)>>> missing;
    for (const auto& [key, record] : from) {
      if (!into.contains(key)) missing.emplace_back(key, record);
    }
    for (auto& [key, record] : missing) into.put(key, std::move(record));
  };
  keep(next.outputs, previous.outputs);
  keep(next.pieces, previous.pieces);
  for (const auto& [name, system] : previous.systems) {
    auto [it, inserted] = next.systems.try_emplace(name, system);
    if (!inserted) keep(it->second.resources, system.resources);
  }
}

// The systems a build goes through, and the listings they start from,
// taken ahead while the build does other things. Stays where it was made:
// the systems and the listings refer to its scope.
struct BuildPlan {
  ListingScope scope;
  std::vector<SystemStep> systems;
  std::optional<ListingsAhead> ahead;
};

void planBuild(BuildPlan& plan, const fs::path& input, const fs::path& target, bool dryRun) {
  // Outputs never become inputs: the target folder is left out of every listing.
  plan.scope = ListingScope::forBuild(input, target, !dryRun);
  plan.systems = planSystems(listFolder(input, plan.scope), target, plan.scope);
  plan.ahead.emplace(plan.systems);
}

void runBuild(BuildRun& run, BuildPlan& plan) {
  std::vector<JsonObject> entries;
  for (const SystemStep& system : plan.systems) {
    if (run.options().stop.stop_requested()) throw BuildCancelled();
    consoleLine("[builder] Processing system folder: " + system.source.filename().string());
    processSystem(run, system, entries, *plan.ahead);
  }
  std::string ids;
  for (const JsonObject& entry : entries) {
    if (!ids.empty()) ids += ", ";
    ids += entry.at("id").get_string();
  }
  consoleLine("[builder] Systems compiled: " + ids);
  writeSystemsCatalogue(run, entries);
  for (const auto& [name, system] : run.previous().systems) {
    if (!run.next().systems.contains(name)) run.noteChange();
  }
  run.report().filesKept = run.next().outputs.size() - run.outputsWritten();
}

void defaultNotice(const std::string& line) {
  std::cerr << line << std::endl;
}

void flushRelease(const fs::path& target) {
  flushTree(target);
  // The folder that names the target, in case the build made it; on
  // another file system only when the target is a mount point.
  const fs::path parent = fs::absolute(target).parent_path();
  const FileDescriptor folder(
      currentFileSystem().open(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder || currentFileSystem().flush(folder.get()) != 0) {
    throw fs::filesystem_error("cannot flush", parent,
                               std::error_code(errno, std::generic_category()));
  }
}

// Whether a build has been into `target` before: its systems catalogue is
// there.
bool hasBeenBuilt(const fs::path& target) {
  const std::optional<FileIdentity> catalogue = regularFileIdentityOf(target / "systems.json");
  return catalogue.has_value();
}

}  // namespace

BuildReport buildAll(const fs::path& input, const fs::path& target, const BuildOptions& options) {
  // Its work, on whichever thread, writes to this console and goes through
  // this file system.
  std::optional<UsingConsole> console;
  if (options.console) console.emplace(options.console);
  std::optional<UsingFileSystem> files;
  if (options.fileSystem != nullptr) files.emplace(*options.fileSystem);
  // The build's threads, for all of its work: nothing in it starts others.
  std::optional<WorkPool> ownPool;
  WorkPool& pool = options.workPool != nullptr
                       ? *options.workPool
                       : ownPool.emplace(threadCountOr(options.threadCount));
  const UsingWorkPool usingPool(pool);
  const BuildStateStore::Notice notice = options.onNotice ? options.onNotice : defaultNotice;
  {
    // The error a build gives for a missing input, before the target is made.
    struct ::stat info {};
    const int error = currentFileSystem().stat(AT_FDCWD, input.c_str(), info) == 0 ? 0 : errno;
    if (error != 0 && error != ENOENT && error != ENOTDIR) {
      throw fs::filesystem_error("cannot list folder", input,
                                 std::error_code(error, std::generic_category()));
    }
    if (error != 0 || !S_ISDIR(info.st_mode)) listFolder(input);
  }
  const TargetLock lock(target, notice, options.stop, options.dryRun);
  std::unique_ptr<BuildStateStore> store;
  // A target that is not there yet has no state to plan from.
  if (options.state != BuildStateUse::none && lock.exists())
    store = std::make_unique<BuildStateStore>(lock, options.stateFolder, notice);
  // Made under the lock, so that what is listed ahead is no other build's
  // work in progress, and before the state is read, so that the listing
  // goes on while it is.
  BuildPlan plan;
  planBuild(plan, input, target, options.dryRun);
  // Recorded before the build writes into the target, so that what a
  // build stopped half way leaves there is known as its own.
  const std::string temporaryTag = randomTemporaryTag();
  // A first build into a folder has no state to miss.
  if (store && options.dryRun) {
    store->loadToPlan(options.state == BuildStateUse::reuse, !hasBeenBuilt(target));
  } else if (store) {
    store->load(options.state == BuildStateUse::reuse, !hasBeenBuilt(target), temporaryTag);
  }
  BuildRun run(target, options, store.get(), temporaryTag);
  run.report().usedState = store != nullptr && !store->previous().systems.empty();
  try {
    runBuild(run, plan);
    // A release is what an author ships: it is on the disk, kept files and
    // folders included, before the build says it is done.
    if (!options.isDev && !options.dryRun) flushRelease(target);
  } catch (...) {
    if (store) {
      keepWhatWasNotRedone(run.next(), store->previous());
      store->save(std::move(run.next()));
    }
    throw;
  }
  if (store) {
    // The outputs are what the build is for: a state that cannot be saved
    // only makes the next build check more.
    if (run.changed()) store->save(std::move(run.next()));
    store->forgetTemporaryTags();
    store->pruneGoneTargetsDaily();
  }
  return run.report();
}

void generateAllFiles(const fs::path& input, const fs::path& target, bool isDev) {
  BuildOptions options;
  options.isDev = isDev;
  options.state = BuildStateUse::none;
  buildAll(input, target, options);
}

}  // namespace kel
