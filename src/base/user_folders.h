// The per-user folders of the XDG base directory rules, looked up in one
// place for the build cache and the workbench's data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kel {

// $`variable` when it names an absolute path (a relative one is to be
// ignored), else `belowHome` in the home folder ($HOME when absolute, else
// the password database's). Nothing when neither is known.
std::optional<std::filesystem::path> xdgBaseFolder(const char* variable,
                                                   std::string_view belowHome);

}  // namespace kel
