// The note beside a build state ("target" in its folder): the target folder
// the state is of, and the tags of temporary names (see base/atomic_file.h)
// of builds into it that may have left temporary files there. A build adds
// its tag before it writes anything into the target and, when it finishes,
// writes the note again without tags: it has removed what they left in every
// folder it writes into. The note is rewritten by every build, so its
// modification time is when the state was last used. Internal to the builder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

struct TargetNote {
  std::string target;                      // the canonical target folder
  std::vector<std::string> temporaryTags;  // oldest first
};

// At most so many tags are kept: the oldest give way (their files stay).
constexpr std::size_t kMostTemporaryTags = 64;

// The note in `stateFolder`; nothing when there is none, or when what is
// there is not a note (the build then writes a true one). Throws
// std::system_error when it cannot be read.
std::optional<TargetNote> readTargetNote(const std::filesystem::path& stateFolder);

// Replaces the note in `stateFolder` atomically. Throws on failure.
void writeTargetNote(const std::filesystem::path& stateFolder, const TargetNote& note);

// The note's file name in a state folder.
constexpr std::string_view kTargetNoteName = "target";

}  // namespace kel
