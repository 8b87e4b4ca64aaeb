// The three forms in which `kel check` writes diagnostics (`kel dev` shows
// the first after a failed build): text for a person, one JSON document for
// a tool, and workflow commands that a CI system turns into annotations.
#pragma once

#include "cli/terminal_output.h"
#include "system_builder/composition/diagnostics.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::cli {

// Gives a piece of text its tone, or leaves it plain.
using Paint = std::function<std::string(std::string_view text, Tone tone)>;

// Colour where `terminal` gives it on `stream`: a terminal whose TERM is set
// and not "dumb", with NO_COLOR unset or empty.
Paint paintFor(const TerminalOutput& terminal, Stream stream = Stream::out);

// Per diagnostic "PATH:LINE:COLUMN: error: MESSAGE" ("warning:"; "PATH:
// error: MESSAGE" without a position), the source line and a caret under the
// column, then each related location as "PATH:LINE:COLUMN: note: MESSAGE";
// last "N errors, M warnings". Every line ends in a line break.
std::string diagnosticsText(const std::vector<Diagnostic>& diagnostics, const Paint& paint);

// {"diagnostics":[{"severity","file","line","column","message","related":
// [{"file","line","column","message"}]}],"errors":N,"warnings":M}, with null
// line and column where there is no position, and a line break after it.
std::string diagnosticsJson(const std::vector<Diagnostic>& diagnostics);

// "::error file=PATH,line=L,col=C::MESSAGE" per diagnostic ("::warning"; no
// line and col without a position), related locations appended to the
// message as " (see PATH:LINE:COLUMN)", escaped as workflow commands require.
std::string diagnosticsGithub(const std::vector<Diagnostic>& diagnostics);

}  // namespace kel::cli
