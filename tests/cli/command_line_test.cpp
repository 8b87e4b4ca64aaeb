// The command line as users and scripts meet it: what each kind of wrong
// argument costs (exit status 2, two lines naming the wrong word), wrong
// input that must not pass for success (exit status 1), and which stream
// every kind of line goes to, on pipes and on terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kel_run.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::KelOn;
using test::KelRun;
using test::runKel;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;
const std::string kStarterPack = std::string(KEL_SOURCE_DIR) + "/examples/starter-pack";

using Environment = std::map<std::string, std::optional<std::string>>;

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Folders and files the cases below name, in a tree of their own. "@" in an
// argument stands for the tree's path.
struct Fixture {
  Fixture() {
    tree.write("a-file", "not a folder");
    fs::copy(kStarterPack, tree / "pack", fs::copy_options::recursive);
    // A system without "id" and "name": a warning of the builder.
    tree.write("nameless/s/system.kel.json", R"({"x": 1})");
    tree.mkdir("empty");
    tree.mkdir("home");
  }
  std::string operator()(const std::string& text) const {
    std::string expanded;
    for (const char c : text) expanded += c == '@' ? tree.root().string() : std::string(1, c);
    return expanded;
  }
  TempTree tree;
};

struct Case {
  std::vector<std::string> args;
  int exitCode;
  // A word that standard error holds ("" for none: it must be empty).
  std::string onError;
  bool outputEmpty;
  Environment environment = {};
  // Words that standard error must not hold.
  std::vector<std::string> notOnError = {};
};

TEST(KelCommandLine, ExitStatusesWrongWordsAndStreams) {
  const Fixture at;
  const std::string usage = "Run 'kel help";
  const Case cases[] = {
      // Usage errors: two lines, the wrong word named, exit status 2.
      {{}, 2, "missing command", true},
      {{"biuld"}, 2, "kel: unknown command 'biuld' (did you mean 'build'?)\nRun 'kel help'.", true},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'\n", true, {}, {"did you mean"}},
      {{"--verison"}, 2, "unknown option '--verison' (did you mean '--version'?)", true},
      {{"build", "--relase", "in", "out"},
       2,
       "kel: unknown option '--relase' for build (did you mean '--release'?)\n"
       "Run 'kel help build'.\n",
       true},
      {{"build", "--relase=yes", "in", "out"}, 2, "'--relase' for build (did you mean", true},
      {{"build", "--xyzzy", "in", "out"}, 2, "'--xyzzy' for build", true, {}, {"did you mean"}},
      {{"build", "-release", "in", "out"}, 2, "(did you mean '--release'?)", true},
      {{"explain", "--bogus", "pack/x"}, 2, "unknown option '--bogus' for explain", true},
      {{"build", "-j", "abc", "a", "b"}, 2, "-j needs a number of threads from 1 to 1024", true},
      {{"build", "-j", "0", "a", "b"}, 2, "not '0'", true},
      {{"build", "-j0", "a", "b"}, 2, "not '0'", true},
      {{"build", "a", "b", "-j"}, 2, "-j needs", true},
      {{"build", "--release=yes", "a", "b"}, 2, "--release takes no value", true},
      {{"build", "onlyone"}, 2, "missing TARGET for build", true},
      {{"build"}, 2, "missing INPUT and TARGET for build", true},
      {{"build", "a", "b", "c"}, 2, "unexpected argument 'c' for build", true},
      {{"compose"}, 2, "missing SYSTEM_FOLDER", true},
      {{"explain", "a", "/b", "c"}, 2, "unexpected argument 'c'", true},
      {{"serve", "--port", "70000", "@"}, 2, "--port needs a number from 0 to 65535", true},
      {{"serve", "--port=x", "@"}, 2, "not 'x'", true},
      {{"serve", "--port"}, 2, "--port needs", true},
      {{"serve", "@", "@"}, 2, "unexpected argument", true},
      {{"serve", "--bind", "localhost", "@"}, 2, "--bind needs an IPv4 address", true},
      {{"dev", "--announce-to", "255.255.255.256", "@"}, 2, "--announce-to needs", true},
      {{"dev", "--announce-to", "1.2.3.4", "--no-announce", "@"}, 2, "exclude each other", true},
      {{"new"}, 2, "missing FOLDER for new", true},
      {{"help", "nope"}, 2, "unknown command 'nope'", true},
      {{"help", "biuld"}, 2, "(did you mean 'build'?)", true},
      {{"help", "build", "dev"}, 2, "unexpected argument 'dev'", true},
      {{"--version", "extra"}, 2, "unexpected argument 'extra'", true},
      // Help: on standard output, after any command, exit status 0.
      {{"--help"}, 0, "", false},
      {{"-h"}, 0, "", false},
      {{"help"}, 0, "", false},
      {{"help", "serve"}, 0, "", false},
      {{"--help", "build"}, 0, "", false},
      {{"build", "--help"}, 0, "", false},
      {{"build", "in", "out", "-h"}, 0, "", false},
      {{"build", "--relase", "-h"}, 0, "", false},
      {{"--version"}, 0, "", false},
      // "--opt=value", "--opt value", and "--" before a positional that
      // looks like an option.
      {{"build", "--full", "-j", "2", "@/pack", "@/out1"}, 0, "", false},
      {{"build", "-j2", "@/pack", "@/out2"}, 0, "", false},
      {{"explain", "--", "--bogus"}, 1, "error: --bogus does not exist", true},
      // Wrong input is an error that names the path and the reason.
      {{"compose", "@/missing"}, 1, "error: @/missing does not exist", true},
      {{"compose", "@/a-file"}, 1, "error: @/a-file is not a folder", true},
      {{"explain", "@/missing"}, 1, "error: @/missing does not exist", true},
      {{"explain", "@/a-file", "/x"}, 1, "error: @/a-file is not a folder", true},
      {{"serve", "--bind", "127.0.0.1", "--port", "0", "--no-announce", "@/a-file"},
       1,
       "error: @/a-file is not a folder",
       true},
      {{"build", "@/missing", "@/out"}, 1, "error: @/missing does not exist", true},
      {{"build", "@/pack", "@/pack"}, 1, "is the INPUT folder itself", true},
      {{"build", "@/pack", "@/../" + at.tree.root().filename().string() + "/pack/"},
       1,
       "is the INPUT folder itself",
       true},
      {{"build", "@/pack", "@/pack/out"}, 0, "", false},
      // Streams: data on standard output, the builder's warnings, notices
      // and the reasons for a failure on standard error.
      {{"compose", "@/pack/clockwork-skies"}, 0, "[builder] Using legacy", false},
      {{"build", "@/nameless", "@/out3"}, 0, "[builder][WARN] Missing 'id' or 'name'", false},
      {{"build", "@/pack", "@/out4"},
       0,
       "XDG_CACHE_HOME is not an absolute path ('relative/cache'), so it is ignored",
       false,
       {{"XDG_CACHE_HOME", "relative/cache"}, {"HOME", "@/home"}}},
      {{"new", "@/new/pack"}, 0, "starter pack", false},
      {{"new", "@/empty"}, 0, "starter pack", false},
      {{"new", "@/pack"}, 1, "error: @/pack exists and is not empty", true},
      {{"new", "@/a-file"}, 1, "error: @/a-file exists and is not a folder", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string shown = "kel";
    for (const std::string& arg : c.args) {
      args.push_back(at(arg));
      shown += " " + arg;
    }
    SCOPED_TRACE(shown);
    Environment environment;
    for (const auto& [name, value] : c.environment)
      environment[name] = value ? std::optional(at(*value)) : std::nullopt;
    const KelRun run = runKel(kKel, args, environment);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.onError.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(at(c.onError)), std::string::npos) << run.err;
    }
    for (const std::string& word : c.notOnError) EXPECT_EQ(run.err.find(word), std::string::npos);
    EXPECT_EQ(run.out.empty(), c.outputEmpty) << run.out;
    // Never the whole help for a mistake: one line naming it, one pointing
    // at the help.
    if (c.exitCode == 2) {
      EXPECT_EQ(lineCount(run.err), 2u) << run.err;
      EXPECT_NE(run.err.find(usage), std::string::npos);
    }
  }
}

// What kel new made is the starter pack, and the command it prints serves it.
TEST(KelCommandLine, NewCopiesTheStarterPackAndPrintsTheCommandThatServesIt) {
  TempTree tree;
  const std::string folder = (tree / "my pack").string();
  const KelRun run = runKel(kKel, {"new", folder});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "kel dev '" + folder + "'\n");
  std::vector<std::string> copied;
  std::vector<std::string> original;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    copied.push_back(fs::relative(entry.path(), folder).string() + "\n" +
                     (entry.is_regular_file() ? TempTree::read(entry.path()) : ""));
  for (const auto& entry : fs::recursive_directory_iterator(kStarterPack))
    original.push_back(fs::relative(entry.path(), kStarterPack).string() + "\n" +
                       (entry.is_regular_file() ? TempTree::read(entry.path()) : ""));
  std::sort(copied.begin(), copied.end());
  std::sort(original.begin(), original.end());
  EXPECT_EQ(copied, original);
  // Nothing of the copy's making is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.root()), fs::directory_iterator()), 1);
}

// Colour and line erasing on a terminal only, never with TERM=dumb, an
// unknown TERM or NO_COLOR; kel build's errors in the colour kel dev's have.
TEST(KelCommandLine, ColourOnlyOnATerminalThatTakesIt) {
  TempTree tree;
  tree.write("in/s/system/system.kel.json", R"({"id": "s", "name": "S"})");
  tree.write("in/s/system/rules.json", "{\n  \"a\" 1\n}\n");
  const std::string input = (tree / "in").string();
  const std::string target = (tree / "out").string();
  struct TerminalCase {
    Environment environment;
    KelOn on;
    bool coloured;
  };
  const TerminalCase cases[] = {
      {{{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}, KelOn::terminal, true},
      {{{"TERM", "xterm"}, {"NO_COLOR", ""}}, KelOn::terminal, true},
      {{{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}}, KelOn::terminal, false},
      {{{"TERM", std::nullopt}, {"NO_COLOR", std::nullopt}}, KelOn::terminal, false},
      {{{"TERM", "xterm"}, {"NO_COLOR", "1"}}, KelOn::terminal, false},
      {{{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}, KelOn::pipes, false},
  };
  for (const TerminalCase& c : cases) {
    const std::string term = c.environment.at("TERM").value_or("(unset)");
    const std::string noColor = c.environment.at("NO_COLOR").value_or("(unset)");
    SCOPED_TRACE("TERM=" + term + " NO_COLOR=" + noColor +
                 (c.on == KelOn::terminal ? " on a terminal" : " on pipes"));
    const KelRun run = runKel(kKel, {"build", input, target}, c.environment, c.on);
    EXPECT_EQ(run.exitCode, 1);
    const std::string shown = run.out + run.err;
    EXPECT_NE(shown.find("rules.json:2:7: expected ':' after an object key"), std::string::npos)
        << shown;
    if (c.coloured) {
      EXPECT_NE(shown.find("\033[31merror:\033[0m "), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace kel
