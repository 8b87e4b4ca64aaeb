// What the commands check of the folders they are given before any work, so
// that a wrong path is an error that names it, never an empty success.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel::cli {

// "PATH does not exist", "PATH is not a folder" or "PATH cannot be looked at:
// REASON"; nothing when `path` is a folder (or a link to one).
std::optional<std::string> whyNotAFolder(const std::filesystem::path& path);

// When `target` is the folder `input` itself, under whatever name, why a
// build must not write there; nothing otherwise (a folder inside INPUT is
// fine: builds leave it out).
std::optional<std::string> whyTargetIsNotAllowed(const std::filesystem::path& input,
                                                 const std::filesystem::path& target);

}  // namespace kel::cli
