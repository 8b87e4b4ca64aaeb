// Man pages made from the same tables as the help texts: each generated
// section is the help's own text in roff, put into a page template that holds
// what the help has no room for (the input layout, the files, examples).
#pragma once

#include "cli/help_text.h"

#include <map>
#include <string>
#include <string_view>

namespace kel::cli {

// Text as roff: backslashes, minus signs and characters beyond ASCII escaped,
// a line that would read as a request kept as text.
std::string roffText(std::string_view text);

// The sections a template names: "@SYNOPSIS@", "@DESCRIPTION@",
// "@COMMANDS@" (none for a program without commands), "@OPTIONS@" and
// "@EXIT_STATUS@".
std::map<std::string, std::string> manPageSections(const Program& program);

// `page` with each line "@NAME@" replaced by that section and each
// "@PROJECT_VERSION@" by `version`. Throws when a line names no section.
std::string filledManPage(std::string_view page, const std::map<std::string, std::string>& sections,
                          std::string_view version);

// Reads the template at `pagePath`, fills it and writes it to `outputPath`:
// what the man page generators of the programs run at build time. Returns
// the exit status.
int writeManPage(const Program& program, const char* pagePath, const char* outputPath,
                 std::string_view version);

}  // namespace kel::cli
