// What becomes of one output file, decided from the file's identity and the
// previous build's record of it. Internal to the builder.
#pragma once

#include "base/file_identity.h"
#include "build_state.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kel {

enum class OutputAction : std::uint8_t {
  keep,     // as the previous build left it, holding this content
  compare,  // there, but nothing vouches for it: it stays if it holds the bytes to write
  write,    // missing, or known to hold other content
};

// `known` is the previous build's record of the file (may be null), `current`
// its identity now (nothing: there is no regular file), `contentHash` the
// content it must hold.
OutputAction planOutput(const OutputMemory* known, const std::optional<FileIdentity>& current,
                        const ContentDigest& contentHash);

// Why an output that planOutput does not keep is written: `current` and
// `known` as there, `anyPrevious` whether a previous build left any record.
std::string_view outputReason(const OutputMemory* known, const std::optional<FileIdentity>& current,
                              bool anyPrevious);

}  // namespace kel
