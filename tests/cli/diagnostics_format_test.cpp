// The forms of `kel check` on hand-made diagnostics: what a fixture input
// cannot easily show (escaping of every awkward character, a long line cut
// around its column, colour and where there is none).
#include "cli/diagnostics_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kel::cli {
namespace {

// Fields go in aggregate order: severity, location, message, related locations, then the source
// line shown under the header; the last two default to empty.
Diagnostic diagnostic(Severity severity, DiagnosticLocation where, std::string message,
                      std::vector<RelatedLocation> related = {}, std::string sourceLine = {}) {
  return {severity, std::move(where), std::move(message), std::move(related),
          std::move(sourceLine)};
}

// A paint function that ignores the tone, so the text form carries no escape codes and can be
// compared as exact strings.
std::string plain(std::string_view text, Tone) {
  return std::string(text);
}

TEST(DiagnosticsFormat, GithubEscapesWhatWorkflowCommandsRequire) {
  const std::vector<Diagnostic> diagnostics = {
      diagnostic(Severity::error, {"in/a,b:c%d.json", 2, 3}, "50% done\r\nnext: a, b",
                 {{{"in/x,y.json", 1, 1}, "there"}, {{"in/folder/"}, "and here"}}),
      diagnostic(Severity::warning, {"in/s"}, "skipped"),
  };
  // In the file property ',', ':' and '%' become %2C, %3A and %25; in the message only '%', CR and
  // LF are escaped, so its commas stay. Related locations follow as "(see …)" in plain form, and a
  // location without a line gets no line= or col=.
  EXPECT_EQ(diagnosticsGithub(diagnostics),
            "::error file=in/a%2Cb%3Ac%25d.json,line=2,col=3::50%25 done%0D%0Anext: a, b "
            "(see in/x,y.json:1:1) (see in/folder/)\n"
            "::warning file=in/s::skipped\n");
}

TEST(DiagnosticsFormat, JsonHasNullPositionsAndCounts) {
  const std::vector<Diagnostic> diagnostics = {
      diagnostic(Severity::warning, {"in/\"q\".json"}, "a \"quoted\"\tmessage",
                 {{{"in/b.json", 4, 5}, "note"}}),
  };
  // A location with a file only gives null line and column; quotes and the tab are escaped, and
  // the counts follow the list.
  EXPECT_EQ(diagnosticsJson(diagnostics),
            R"({"diagnostics":[{"severity":"warning","file":"in/\"q\".json","line":null,)"
            R"("column":null,"message":"a \"quoted\"\tmessage","related":[{"file":"in/b.json",)"
            R"("line":4,"column":5,"message":"note"}]}],"errors":0,"warnings":1})"
            "\n");
}

TEST(DiagnosticsFormat, TheCaretStandsUnderTheColumn) {
  struct Case {
    const char* name;
    std::string line;
    std::uint32_t column;
    std::string shown;  // the source line and the caret line
  };
  // 201 characters: 100 'a', then 'é' at column 101, then 100 'b'.
  const std::string longLine = std::string(100, 'a') + "é" + std::string(100, 'b');
  // Columns count characters, not bytes: in the second case 'é', '日' and '😀' take one column each,
  // so column 7 gets 6 spaces. Tabs before the caret are copied so it lines up. A long line shows
  // 160 characters: for column 101 that is 60 before it, 'é' and 99 after, and the leading '…'
  // takes a column, so the caret gets 61 spaces.
  const Case cases[] = {
      {"tabs kept", "\t\t\"k\": 1", 3, "\t\t\"k\": 1\n\t\t^\n"},
      {"columns in characters", "\"é日😀\": x", 7, "\"é日😀\": x\n      ^\n"},
      {"at the end of the line", "[1", 3, "[1\n  ^\n"},
      {"a long line shown around its column", longLine, 101,
       "…" + std::string(60, 'a') + "é" + std::string(99, 'b') + "…\n" + std::string(61, ' ') +
           "^\n"},
      {"a long line from its start", longLine, 2,
       std::string(100, 'a') + "é" + std::string(59, 'b') + "…\n ^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Diagnostic> diagnostics = {
        diagnostic(Severity::error, {"in/a.json", 1, c.column}, "bad", {}, c.line)};
    // The header is "file:line:column: error: message", then the source and caret lines, then the
    // count line.
    EXPECT_EQ(diagnosticsText(diagnostics, plain), "in/a.json:1:" + std::to_string(c.column) +
                                                       ": error: bad\n" + c.shown +
                                                       "1 error, 0 warnings\n");
  }
}

TEST(DiagnosticsFormat, TextCountsInSingularAndPlural) {
  const Diagnostic error = diagnostic(Severity::error, {"in/s"}, "e");
  const Diagnostic warning = diagnostic(Severity::warning, {"in/s"}, "w");
  // An empty list still ends with the count line; 1 is singular, 0 and 2 plural.
  EXPECT_EQ(diagnosticsText({}, plain), "0 errors, 0 warnings\n");
  EXPECT_EQ(diagnosticsText({error, warning}, plain),
            "in/s: error: e\nin/s: warning: w\n1 error, 1 warning\n");
  EXPECT_TRUE(diagnosticsText({error, error, warning, warning}, plain)
                  .ends_with("\nin/s: warning: w\n2 errors, 2 warnings\n"));
}

// Colour on a terminal only, and not where NO_COLOR is set or TERM is dumb.
TEST(DiagnosticsFormat, ColourOnATerminalUnlessNoColorOrADumbTerminal) {
  // The open side of a pseudo-terminal gives a terminal device for the output; a pipe end gives a
  // non-terminal.
  const int reader = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::grantpt(reader), 0);
  ASSERT_EQ(::unlockpt(reader), 0);
  const int terminal = ::open(::ptsname(reader), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const std::vector<Diagnostic> diagnostics = {
      diagnostic(Severity::error, {"in/a.json", 1, 1}, "bad", {}, "[")};
  const char* term = std::getenv("TERM");
  // TERM is kept so that the process environment can be put back for later tests.
  const std::string savedTerm = term != nullptr ? term : "";
  struct Case {
    int out;
    const char* noColor;
    const char* term;
    bool coloured;
  };
  // An empty NO_COLOR still allows colour; only a non-empty value turns it off.
  const Case cases[] = {
      {terminal, nullptr, "xterm", true},     {terminal, "", "xterm", true},
      {terminal, "1", "xterm", false},        {terminal, nullptr, "dumb", false},
      {pipeEnds[1], nullptr, "xterm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noColor ? c.noColor : "(unset)") + " " + c.term);
    c.noColor ? ::setenv("NO_COLOR", c.noColor, 1) : ::unsetenv("NO_COLOR");
    ::setenv("TERM", c.term, 1);
    const TerminalOutput output(c.out, c.out);
    const std::string text = diagnosticsText(diagnostics, paintFor(output));
    // Only the presence of an escape byte is checked, not which codes.
    EXPECT_EQ(text.find('\033') != std::string::npos, c.coloured) << text;
  }
  ::unsetenv("NO_COLOR");
  // TERM is restored to its old value, or unset if it was unset before.
  term != nullptr ? ::setenv("TERM", savedTerm.c_str(), 1) : ::unsetenv("TERM");
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(terminal);
  ::close(reader);
}

}  // namespace
}  // namespace kel::cli
