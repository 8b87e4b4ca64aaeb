/*
 * Turns a BuildReport into the one-line summary, a BuildProgress into the status text, and the
 * clock into a time of day. counted and addCount keep only non-zero counts, each with its singular
 * or plural word. buildSummary groups them into changed, rebuilt and checked lists, and picks the
 * "built everything" or "rebuilt" form by whether the build used earlier state.
 */
#include "cli/build_summary.h"

#include <ctime>
#include <vector>

namespace kel::cli {
namespace {

std::string counted(std::size_t count, const char* one, const char* many) {
  // Only a count of exactly 1 takes the singular word, so 0 would read "0 files"; addCount never
  // lets a zero through.
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The non-zero counts, joined with ", ".
std::string listOf(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

void addCount(std::vector<std::string>& parts, std::size_t count, const char* one,
              const char* many) {
  if (count > 0) parts.push_back(counted(count, one, many));
}

}  // namespace

std::string buildSummary(const BuildReport& report, std::chrono::milliseconds elapsed) {
  std::vector<std::string> changed;
  addCount(changed, report.resourcesChanged, "resource", "resources");
  addCount(changed, report.resourcesAdded, "resource added", "resources added");
  addCount(changed, report.resourcesRemoved, "resource removed", "resources removed");
  addCount(changed, report.partFilesChanged, "part file", "part files");
  std::vector<std::string> rebuilt;
  addCount(rebuilt, report.systemsComposed, "system", "systems");
  addCount(rebuilt, report.resourcesPackaged, "resource package", "resource packages");
  addCount(rebuilt, report.filesWritten, "file", "files");

  const std::string took = " in " + std::to_string(elapsed.count()) + " ms";
  // A build that used no earlier state compared nothing, so only what it made is listed, e.g.
  // "built everything in 120 ms — 2 systems, 9 files".
  if (!report.usedState) {
    std::string text = "built everything" + took;
    if (!rebuilt.empty()) text += " — " + listOf(rebuilt);
    return text;
  }
  std::vector<std::string> checked;
  addCount(checked, report.systemsChecked, "system", "systems");
  addCount(checked, report.resourcesChecked, "resource", "resources");
  // The changed and rebuilt parts always appear, with "nothing" when empty. The checked part is
  // left out entirely when both its counts are zero.
  return "rebuilt" + took + " — changed: " + (changed.empty() ? "nothing" : listOf(changed)) +
         " — rebuilt: " + (rebuilt.empty() ? "nothing" : listOf(rebuilt)) +
         (checked.empty() ? "" : " — checked: " + listOf(checked));
}

std::string progressText(const BuildProgress& progress) {
  return "building " + std::string(progress.system) + " (" + std::to_string(progress.systemNumber) +
         "/" + std::to_string(progress.systemCount) +
         "): " + std::to_string(progress.resourcesDone) + " of " +
         counted(progress.resourcesTotal, "resource", "resources");
}

std::string timeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // "HH:MM:SS" needs 8 characters plus the terminator, well within 16.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace kel::cli
