// `kel cache list` and `kel cache prune [--older-than DAYS]`: the build
// states the cache keeps, one per target folder that builds went into.
#include "cli/command.h"

#include "cli/arguments.h"

#include "system_builder/engine/build_state_store.h"
#include "system_builder/engine/kept_states.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace kel::cli {
namespace {

// Declared ahead so kDayCountValue can refer to it; the definition follows dayCount.
bool isDayCount(std::string_view text);

// parseArguments calls this check on every --older-than value and puts the needs text into its
// usage error.
const ValueCheck kDayCountValue{isDayCount, "a whole number of days from 0 to 100000"};

// parseArguments rejects any word but these two, so run only has to test for "prune".
constexpr Positional kPositionals[] = {{"list|prune"}};

constexpr Option kOptions[] = {
    {"--older-than", "DAYS",
     "with prune: also remove the states that no build has used for DAYS days or more",
     &kDayCountValue},
};

constexpr char kDescription[] =
    "Builds keep what they remember of each target folder in $XDG_CACHE_HOME/kel "
    "(by default ~/.cache/kel): one state per target, read again by the next build "
    "into it.\n"
    "\n"
    "list prints one line per kept state, by target: SIZE LAST-USE GONE|- TARGET\n"
    "\n"
    "  SIZE      the disk space the state takes: bytes (B), or K, M, G\n"
    "            (powers of 1024) with one decimal below 10: 512B, 4.0K, 43M\n"
    "  LAST-USE  when a build last used it, local time (2026-01-05T14:03)\n"
    "  GONE      when no folder exists any more at TARGET, else -\n"
    "  TARGET    the target folder (? for a state of an older kel)\n"
    "\n"
    "prune removes the states of gone targets and, with --older-than DAYS, also those "
    "that no build has used for DAYS days or more; prints each removed state as list "
    "does, then how much was freed. A state that a running build holds is kept, with a "
    "line on standard error.\n"
    "\n"
    "Builds prune the states of gone targets too, at most once a day.";

constexpr ExitStatus kExitStatuses[] = {
    {0, "the states were listed or pruned"},
    {1, "\"error: ...\" on standard error: the cache cannot be read or a state cannot be removed"},
};

std::optional<unsigned> dayCount(std::string_view text) {
  unsigned days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  // from_chars takes no sign or leading space for an unsigned type, and it reports overflow as an
  // error. The end test rejects trailing text: "30" gives 30, while "7d", "" and "100001" give
  // nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || days > 100'000)
    return std::nullopt;
  return days;
}

bool isDayCount(std::string_view text) {
  return dayCount(text).has_value();
}

// In bytes, or in K, M, G... (powers of 1024) with one decimal below 10,
// rounded up: 512B, 4.0K, 43M.
std::string sizeText(std::uint64_t bytes) {
  // Below 1024 the exact byte count is shown, with no decimal.
  if (bytes < 1024) return std::to_string(bytes) + "B";
  double value = static_cast<double>(bytes);
  const char* unit = "KMGTPE";
  // Divides by 1024 until the value is below 1024 or the unit is the last one, E. 1536 bytes give
  // 1.5K; 45,000,000 bytes give about 42.9, rounded up to 43M.
  for (value /= 1024; value >= 1024 && unit[1] != '\0'; value /= 1024) ++unit;
  char text[32];
  if (value < 10) {
    // Rounds up to one decimal: 1025 bytes are 1.00098K, and ceil(10.0098) / 10 prints "1.1K".
    std::snprintf(text, sizeof text, "%.1f%c", std::ceil(value * 10) / 10, *unit);
  } else {
    std::snprintf(text, sizeof text, "%.0f%c", std::ceil(value), *unit);
  }
  return text;
}

std::string timeText(std::int64_t seconds) {
  const std::time_t time = seconds;
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &local);
  return text;
}

std::string stateLine(const KeptState& state) {
  std::string size = sizeText(state.bytes);
  // The size is padded on the left to 5 characters, and "-   " is as wide as "GONE", so the later
  // columns line up: "512B" becomes " 512B".
  if (size.size() < 5) size.insert(0, 5 - size.size(), ' ');
  return size + " " + timeText(state.lastUse) + " " + (state.gone ? "GONE" : "-   ") + " " +
         state.target.value_or("?");
}

int list(const std::filesystem::path& root) {
  for (const KeptState& state : listKeptStates(root)) std::cout << stateLine(state) << '\n';
  return 0;
}

int prune(const std::filesystem::path& root, std::optional<std::chrono::seconds> olderThan) {
  const PruneResult result = pruneKeptStates(root, olderThan);
  // Held states are only reported; they do not change the exit status of 0.
  for (const KeptState& state : result.inUse) {
    std::cerr << "kel: kept the state of " << state.target.value_or(state.folder.string())
              << ": a build is using it\n";
  }
  std::uint64_t freed = 0;
  for (const KeptState& state : result.removed) {
    std::cout << stateLine(state) << '\n';
    freed += state.bytes;
  }
  // freed is the sum of the removed states' sizes, with "state" made singular for exactly one.
  std::cout << "pruned " << result.removed.size()
            << (result.removed.size() == 1 ? " state, " : " states, ") << sizeText(freed)
            << " freed\n";
  return 0;
}

int run(const Arguments& arguments) {
  const bool pruning = arguments.positional(0).value() == "prune";
  std::optional<std::chrono::seconds> olderThan;
  if (const auto days = arguments.value("--older-than")) {
    // --older-than with list is a usage error, so it exits with status 2.
    if (!pruning) return usageError("cache", "--older-than goes with prune only", std::cerr);
    // Dereferencing is sound here, since the option's check already accepted the text; 30 days
    // become 720 hours.
    olderThan = std::chrono::hours(24) * *dayCount(*days);
  }
  try {
    // Finding the root is inside the try, so its failure also ends with fail's status rather than
    // escaping.
    const std::filesystem::path root = BuildStateStore::defaultRoot();
    return pruning ? prune(root, olderThan) : list(root);
  } catch (const std::exception& error) {
    return fail(error);
  }
}

}  // namespace

const Command kCacheCommand{
    .name = "cache",
    .summary = "list or prune the states that builds keep",
    .positionals = kPositionals,
    .options = kOptions,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
};

}  // namespace kel::cli
