#include "input_check.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/thread_count.h"
#include "base/unicode_text.h"
#include "base/work_pool.h"
#include "compose_internal.h"
#include "diagnostic_list.h"
#include "folder_names.h"
#include "problem_recorder.h"
#include "resource_check.h"
#include "system_folders.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// The path a failure names, when it is a file-system error that names one.
fs::path failedPath(const std::exception& error, const fs::path& otherwise) {
  if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error)) {
    if (!failure->path1().empty()) return failure->path1();
  }
  return otherwise;
}

// Why the build would list no entry for the system, if it would not.
std::optional<std::string> skipReason(const ProblemRecorder& recorder, const JsonObject& document) {
  if (recorder.composedNothing()) {
    return "the build skips this system: no 'system/' folder and no 'system.kel.json'";
  }
  if (document.empty()) return "the build skips this system: its document is empty";
  if (memberDisplayText(document, "id").empty() || memberDisplayText(document, "name").empty()) {
    return "the build skips this system: its document has no 'id' or no 'name'";
  }
  return std::nullopt;
}

void checkSystem(const fs::path& source, const std::string& shownAs, const ListingScope& scope,
                 DiagnosticList& out) {
  ProblemRecorder recorder(source, shownAs, out);
  ValueOrigins origins;
  JsonObject document;
  try {
    document = _composeSystem(source, scope, recorder, origins);
  } catch (const std::exception& error) {
    recorder.failed(failedPath(error, source), error);
  }
  // After an error nothing tells what the build would make of the system, so
  // its resources are read as well: one error hides no other.
  if (recorder.errors() == 0) {
    if (std::optional<std::string> reason = skipReason(recorder, document)) {
      out.add(warningDiagnostic({shownAs}, std::move(*reason)));
      return;
    }
  }
  std::optional<fs::path> instances;
  try {
    instances = findInstancesFolder(source, scope);
  } catch (const std::exception& error) {
    const fs::path path = failedPath(error, source);
    out.add(failureDiagnostic(error, path, recorder.shown(path)));
    return;
  }
  if (instances) checkResources(*instances, recorder.shown(*instances), scope, out);
}

}  // namespace

std::vector<Diagnostic> checkInput(const fs::path& input, const ListingScope& scope,
                                   unsigned threads) {
  // The builder's console lines tell nothing that the diagnostics do not.
  std::vector<std::string> lines;
  const ConsoleRecording quiet(lines, false);
  WorkPool pool(threadCountOr(threads));
  const UsingWorkPool usingPool(pool);

  DiagnosticList out;
  const std::string shownInput = shownInputFolder(input);
  std::vector<ListedEntry> systems;
  try {
    systems = listFolder(input, scope);
  } catch (const std::exception& error) {
    out.add(failureDiagnostic(error, input, shownInput));
    return std::move(out).finish();
  }
  const auto shown = [&](const ListedEntry& entry) {
    return shownInput + "/" + toValidUtf8(entry.name);
  };
  FolderNameRules rules;
  rules.reads = [](const ListedEntry& entry) { return entry.isFolder; };
  noteNameProblems(systems, rules, shown, out);
  for (const ListedEntry& entry : systems) {
    if (entry.isFolder) checkSystem(entry.path(), shown(entry), scope, out);
  }
  return std::move(out).finish();
}

}  // namespace kel
