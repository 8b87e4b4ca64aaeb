// `kel explain SYSTEM_FOLDER [POINTER] [--json]`: where every value of the
// composed document was written, and what it replaced.
#include "cli/command.h"

#include "base/console.h"
#include "base/json.h"
#include "cli/arguments.h"
#include "cli/folder_checks.h"
#include "cli/terminal_output.h"
#include "system_builder/composition/explain.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace kel::cli {
namespace {

// POINTER may be left out; run then uses value_or(""), which means the whole document.
constexpr Positional kPositionals[] = {{"SYSTEM_FOLDER"}, {"POINTER", true}};

// The empty second field means --json takes no value, so the usage shows "[--json]" alone.
constexpr Option kOptions[] = {
    {"--json", "",
     "print one JSON array instead, one object per leaf: {\"pointer\", \"value\", \"file\", "
     "\"line\", \"column\", \"replaced\": [{\"value\", \"file\", \"line\", \"column\"}]}; "
     "\"line\" and \"column\" are null for a folder, and a replaced entry has a \"pointer\" only "
     "when it stood at another pointer than the leaf"},
};

// Lines that begin with two spaces form an example paragraph, which the help prints without
// wrapping.
constexpr char kDescription[] =
    "Composes one system source folder as `kel compose` does and lists every leaf\n"
    "of the document (a string, number, boolean, null, empty array or empty object)\n"
    "at or below POINTER, an RFC 6901 JSON Pointer (default \"\": the whole\n"
    "document), in document order. Each leaf shows its value and the file, line\n"
    "and column that wrote it, relative to SYSTEM_FOLDER (a folder with a trailing\n"
    "\"/\" for an empty object that no file wrote), then one line per earlier value\n"
    "that the merge replaced at the same place, in the order they were read, with\n"
    "\"(at POINTER)\" when it stood elsewhere (a value that a whole object or array\n"
    "replaced is listed under the first leaf of that container read after it). A\n"
    "replaced object or array stands at its opening bracket where that one token\n"
    "held all of it, otherwise at the folder that made it (\"system/rules/\").\n"
    "Values are compact JSON, cut to 60 characters.\n"
    "\n"
    "  $ kel explain examples/starter-pack/ember-realms /settings\n"
    "  /settings/dice = \"d20\"  system/system.kel.json:8:13\n"
    "  /settings/max_level = 20  system/settings.kel.json:2:16\n"
    "    was 10  system/system.kel.json:9:18\n"
    "  /settings/allow_multiclass = true  system/settings.kel.json:3:23\n"
    "    was false  system/system.kel.json:10:25";

// The help adds status 2 for wrong arguments and sorts the statuses by code.
constexpr ExitStatus kExitStatuses[] = {
    {0, "the leaves were printed"},
    {1,
     "\"error: ...\" on standard error: SYSTEM_FOLDER is no folder, no value is at POINTER "
     "(\"error: no value at POINTER in SYSTEM_FOLDER\"), or a part cannot be read or decoded "
     "(the same located error as `kel compose`)"},
};

// Written in large pieces: a big system has hundreds of thousands of leaves.
class Out {
 public:
  // Writes whatever is left when run returns. When nothing is found, run clears the buffer first,
  // so a lone "[" from --json is never printed.
  ~Out() { flush(); }
  std::string& text() { return text_; }
  void maybeFlush() {
    // 1 << 16 is 65536: the buffer is written once it holds 64 KiB, so each fwrite carries many
    // leaves.
    if (text_.size() >= (1 << 16)) flush();
  }
  void flush() {
    std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
  }

 private:
  std::string text_;
};

// Writes "POINTER = VALUE  LOCATION" with the location dimmed, then one note-toned "  was VALUE
// LOCATION" line per replaced value.
void appendTextLeaf(std::string& out, const Explanation& explanation, const ExplainedLeaf& leaf,
                    const TerminalOutput& terminal) {
  out += leaf.pointer;
  out += " = ";
  out += shortValueText(*leaf.value);
  out += "  ";
  out += terminal.toned(locationText(explanation, leaf.where), Tone::dim, Stream::out);
  out += '\n';
  for (const EarlierValue& earlier : leaf.earlier) {
    std::string line = "  was " + shortValueText(earlier.replaced->value) + "  " +
                       locationText(explanation, earlier.replaced->where);
    // The "(at POINTER)" suffix is added only for a value replaced at another pointer;
    // /settings/max_level's "was 10" in the description has none.
    if (earlier.pointer != leaf.pointer) {
      line += " (at ";
      line += earlier.pointer;
      line += ')';
    }
    out += terminal.toned(line, Tone::note, Stream::out);
    out += '\n';
  }
}

int run(const Arguments& arguments) {
  const std::string folder = arguments.positional(0).value();
  const std::string pointer = arguments.positional(1).value_or("");
  const bool json = arguments.has("--json");
  // The folder is checked before anything is composed, so a wrong path fails with a message that
  // names it.
  if (const auto why = whyNotAFolder(folder)) return fail(*why);
  const UsingConsole console(standardErrorConsole());
  try {
    const Explanation explanation = explainSystem(folder);
    const TerminalOutput terminal;
    Out out;
    bool first = true;
    if (json) out.text() += '[';
    // `first` picks the separator: the first leaf is preceded by "\n" and each later one by ",\n",
    // so two leaves read "[\nA,\nB\n]\n".
    bool found = forEachLeaf(explanation, pointer, [&](const ExplainedLeaf& leaf) {
      if (json) {
        out.text() += first ? "\n" : ",\n";
        appendLeafJson(out.text(), explanation, leaf);
      } else {
        appendTextLeaf(out.text(), explanation, leaf, terminal);
      }
      first = false;
      out.maybeFlush();
    });
    // Clearing keeps the destructor from writing the opening "[" (or anything else left in the
    // buffer) before the error.
    if (!found) {
      out.text().clear();
      return fail("no value at " + pointer + " in " + folder);
    }
    if (json) out.text() += "\n]\n";
    return 0;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

}  // namespace

const Command kExplainCommand{
    .name = "explain",
    .summary = "show where each value of a composed document comes from",
    .positionals = kPositionals,
    .options = kOptions,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
};

}  // namespace kel::cli
