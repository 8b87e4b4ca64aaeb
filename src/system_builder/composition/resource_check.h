// The resource files of one instances folder, read as a build reads them,
// for `kel check`. Internal to the builder.
#pragma once

#include <filesystem>
#include <string>

#include "diagnostic_list.h"

namespace kel {

class ListingScope;

// Notes every resource file that fails (the first decode error of each),
// every key repeated in one, every package that two files make (the build
// keeps the one made last), and names that the build cannot rely on.
// `shownAs` is how diagnostics name the folder. Reads the files on the
// current work pool.
void checkResources(const std::filesystem::path& instancesFolder, const std::string& shownAs,
                    const ListingScope& scope, DiagnosticList& out);

}  // namespace kel
