// What `kel dev` and `kel build` write: a live status and colour on a
// terminal (a pseudo-terminal here), plain lines anywhere else; and the texts
// of the build line and the progress status.
#include "cli/terminal_output.h"
#include "cli/build_summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dev_loop/progress_gate.h"

namespace kel::cli {
namespace {

// A pseudo-terminal: what is written to `terminal` can be read from `reader`.
struct PseudoTerminal {
  PseudoTerminal() {
    reader = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (reader < 0 || ::grantpt(reader) != 0 || ::unlockpt(reader) != 0) return;
    terminal = ::open(::ptsname(reader), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (terminal >= 0) ::close(terminal);
    if (reader >= 0) ::close(reader);
  }
  int reader = -1;
  int terminal = -1;
};

struct Pipe {
  Pipe() {
    if (::pipe(ends) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  int ends[2];
};

// Whatever can be read from `fd` right now.
std::string drain(int fd) {
  std::string text;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) != 1) return text;
    char chunk[4096];
    const auto got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// A fake build's progress, shown the way the commands show it.
void reportProgress(TerminalOutput& output, Stream stream) {
  ProgressGate gate(std::chrono::milliseconds(0));
  const BuildProgress progress{"ember-realms", 1, 2, 120, 400};
  if (gate.open()) output.status(progressText(progress), stream);
  output.line(output.toned("rebuilt in 84 ms", Tone::good, stream), stream);
}

TEST(TerminalOutput, StatusAndColourOnlyOnATerminal) {
  ::unsetenv("NO_COLOR");
  ::setenv("TERM", "xterm", 1);
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0) << "no pseudo-terminal";
  Pipe pipe;
  TerminalOutput output(pty.terminal, pipe.ends[1]);
  ASSERT_TRUE(output.isTerminal(Stream::out));
  ASSERT_FALSE(output.isTerminal(Stream::err));

  reportProgress(output, Stream::out);
  const std::string shown = drain(pty.reader);
  // The status, erased before the line that follows it; the line in green.
  EXPECT_NE(shown.find("\r\033[Kbuilding ember-realms (1/2): 120 of 400 resources\r\033[K"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\033[32mrebuilt in 84 ms\033[0m"), std::string::npos) << shown;

  reportProgress(output, Stream::err);
  EXPECT_EQ(drain(pipe.ends[0]), "rebuilt in 84 ms\n");
  EXPECT_FALSE(output.statusShown(Stream::err));
}

TEST(TerminalOutput, NoColourWhenAskedNotTo) {
  ::setenv("TERM", "xterm", 1);
  ::setenv("NO_COLOR", "1", 1);
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0) << "no pseudo-terminal";
  TerminalOutput output(pty.terminal, pty.terminal);
  ::unsetenv("NO_COLOR");
  EXPECT_EQ(output.toned("rebuilt", Tone::good, Stream::out), "rebuilt");
}

// A terminal that cannot take control codes ("dumb", or one that does not
// say what it is) gets what a pipe gets: plain lines, no status.
TEST(TerminalOutput, ADumbOrUnknownTerminalGetsPlainLines) {
  ::unsetenv("NO_COLOR");
  const char* const terms[] = {"dumb", "", nullptr};
  for (const char* term : terms) {
    SCOPED_TRACE(term == nullptr ? "TERM unset" : std::string("TERM=") + term);
    if (term == nullptr) {
      ::unsetenv("TERM");
    } else {
      ::setenv("TERM", term, 1);
    }
    PseudoTerminal pty;
    ASSERT_GE(pty.terminal, 0) << "no pseudo-terminal";
    TerminalOutput output(pty.terminal, pty.terminal);
    EXPECT_FALSE(output.isTerminal(Stream::out));
    EXPECT_FALSE(output.isTerminal(Stream::err));
    reportProgress(output, Stream::err);
    EXPECT_EQ(drain(pty.reader), "rebuilt in 84 ms\r\n");
  }
  ::setenv("TERM", "xterm", 1);
}

TEST(TerminalOutput, TheBuildersWarningsAndErrorsGoToStandardError) {
  struct Case {
    const char* line;
    Stream stream;
  };
  const Case cases[] = {
      {"[builder] Systems compiled: 2", Stream::out},
      {"[builder][WARN] Skipping x: not a regular file", Stream::err},
      {"[builder][ERROR] Failed to parse x: y", Stream::err},
      {"🚀 Local server started on http://localhost:9090", Stream::out},
  };
  for (const Case& c : cases) EXPECT_EQ(streamOfConsoleLine(c.line), c.stream) << c.line;
}

TEST(TerminalOutput, ClearingErasesAShownStatusOnce) {
  ::setenv("TERM", "xterm", 1);
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0) << "no pseudo-terminal";
  TerminalOutput output(pty.terminal, pty.terminal);
  output.status("building", Stream::out);
  EXPECT_TRUE(output.statusShown(Stream::out));
  output.clearStatus();
  output.clearStatus();
  EXPECT_FALSE(output.statusShown(Stream::out));
  EXPECT_EQ(drain(pty.reader), "\r\033[Kbuilding\r\033[K");
}

TEST(BuildSummary, SaysWhatChangedWhatWasRebuiltAndHowLong) {
  using std::chrono::milliseconds;
  struct Case {
    BuildReport report;
    long long ms;
    const char* text;
  };
  BuildReport full;
  full.systemsComposed = 2;
  full.resourcesPackaged = 14;
  full.filesWritten = 40;
  BuildReport edit;
  edit.usedState = true;
  edit.resourcesChanged = 1;
  edit.partFilesChanged = 1;
  edit.systemsComposed = 1;
  edit.resourcesPackaged = 1;
  edit.filesWritten = 3;
  BuildReport added;
  added.usedState = true;
  added.resourcesAdded = 2;
  added.resourcesRemoved = 1;
  added.partFilesChanged = 3;
  added.resourcesPackaged = 2;
  added.filesWritten = 1;
  BuildReport nothing;
  nothing.usedState = true;
  // Files whose times could not vouch for them were read again and found
  // as they were: checked, not rebuilt.
  BuildReport checked;
  checked.usedState = true;
  checked.resourcesChanged = 1;
  checked.resourcesPackaged = 1;
  checked.filesWritten = 4;
  checked.systemsChecked = 2;
  checked.resourcesChecked = 204;
  const Case cases[] = {
      {full, 412, "built everything in 412 ms — 2 systems, 14 resource packages, 40 files"},
      {BuildReport{}, 9, "built everything in 9 ms"},
      {edit, 84,
       "rebuilt in 84 ms — changed: 1 resource, 1 part file — rebuilt: 1 system, 1 resource "
       "package, 3 files"},
      {added, 5,
       "rebuilt in 5 ms — changed: 2 resources added, 1 resource removed, 3 part files — "
       "rebuilt: 2 resource packages, 1 file"},
      {nothing, 1, "rebuilt in 1 ms — changed: nothing — rebuilt: nothing"},
      {checked, 30,
       "rebuilt in 30 ms — changed: 1 resource — rebuilt: 1 resource package, 4 files — "
       "checked: 2 systems, 204 resources"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildSummary(c.report, milliseconds(c.ms)), c.text);
  }
  EXPECT_EQ(progressText({"clockwork-skies", 2, 2, 0, 1}),
            "building clockwork-skies (2/2): 0 of 1 resource");
}

}  // namespace
}  // namespace kel::cli
