// `kel cache list` and `kel cache prune [--older-than DAYS]`: the build
// states the cache keeps, one per target folder that builds went into.
#include "cli/command.h"

#include "system_builder/build/build_state_store.h"
#include "system_builder/build/kept_states.h"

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

constexpr char kHelp[] =
    "usage: kel cache list\n"
    "       kel cache prune [--older-than DAYS]\n"
    "\n"
    "Builds keep what they remember of each target folder in $XDG_CACHE_HOME/kel\n"
    "(by default ~/.cache/kel): one state per target, read again by the next\n"
    "build into it.\n"
    "\n"
    "list   prints one line per kept state, by target: SIZE LAST-USE GONE|- TARGET\n"
    "         SIZE      the disk space the state takes: bytes (B), or K, M, G\n"
    "                   (powers of 1024) with one decimal below 10: 512B, 4.0K, 43M\n"
    "         LAST-USE  when a build last used it, local time (2026-01-05T14:03)\n"
    "         GONE      when no folder exists any more at TARGET, else -\n"
    "         TARGET    the target folder (? for a state of an older kel)\n"
    "prune  removes the states of gone targets and, with --older-than DAYS, also\n"
    "       those that no build has used for DAYS days or more; prints each\n"
    "       removed state as list does, then how much was freed. A state that a\n"
    "       running build holds is kept, with a line on standard error.\n"
    "\n"
    "Builds prune the states of gone targets too, at most once a day.\n"
    "\n"
    "Exit status 0; 1 with \"error: ...\" on standard error when the cache cannot\n"
    "be read or a state cannot be removed; 2 for wrong arguments.\n";

// What the command line asks for.
struct CacheRequest {
  bool prune = false;                             // else list
  std::optional<std::chrono::seconds> olderThan;  // prune --older-than DAYS
};

// The arguments after "cache"; nothing when they are wrong.
std::optional<CacheRequest> parseArguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view action = argv[1];
  CacheRequest request;
  if (action == "list") return argc == 2 ? std::optional(request) : std::nullopt;
  if (action != "prune") return std::nullopt;
  request.prune = true;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view days;
    if (arg.starts_with("--older-than=")) {
      days = arg.substr(arg.find('=') + 1);
    } else if (arg == "--older-than" && i + 1 < argc) {
      days = argv[++i];
    } else {
      return std::nullopt;
    }
    unsigned dayCount = 0;
    const auto [end, error] = std::from_chars(days.data(), days.data() + days.size(), dayCount);
    if (request.olderThan || days.empty() || error != std::errc() ||
        end != days.data() + days.size() || dayCount > 100'000)
      return std::nullopt;
    request.olderThan = std::chrono::hours(24) * dayCount;
  }
  return request;
}

// In bytes, or in K, M, G... (powers of 1024) with one decimal below 10,
// rounded up: 512B, 4.0K, 43M.
std::string sizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  double value = static_cast<double>(bytes);
  const char* unit = "KMGTPE";
  for (value /= 1024; value >= 1024 && unit[1] != '\0'; value /= 1024) ++unit;
  char text[32];
  if (value < 10) {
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
  for (const KeptState& state : result.inUse) {
    std::cerr << "kel: kept the state of " << state.target.value_or(state.folder.string())
              << ": a build is using it\n";
  }
  std::uint64_t freed = 0;
  for (const KeptState& state : result.removed) {
    std::cout << stateLine(state) << '\n';
    freed += state.bytes;
  }
  std::cout << "pruned " << result.removed.size()
            << (result.removed.size() == 1 ? " state, " : " states, ") << sizeText(freed)
            << " freed\n";
  return 0;
}

int run(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  const std::optional<CacheRequest> request = parseArguments(argc, argv);
  if (!request) return usageError(kCacheCommand);
  try {
    const std::filesystem::path root = BuildStateStore::defaultRoot();
    return request->prune ? prune(root, request->olderThan) : list(root);
  } catch (const std::exception& error) {
    return fail(error);
  }
}

}  // namespace

const Command kCacheCommand{
    "cache", "cache list|prune [--older-than DAYS]  list or prune the states builds keep", kHelp,
    run};

}  // namespace kel::cli
