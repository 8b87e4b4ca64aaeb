// The parser as a command's table drives it, with a table that uses what
// the commands of today do not yet: choices for an option and for a
// positional, a flag with two names, an option given twice.
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/option_values.h"

namespace kel::cli {
namespace {

constexpr Positional kPositionals[] = {{"list|prune"}, {"TARGET", true}};
const Option kOptions[] = {
    {"--format", "text|json|github", "how to print"},
    {"--dry-run -n", "", "change nothing"},
    {"--older-than", "DAYS", "only what is older"},
    kThreadsOption,
};
const Command kCache{
    .name = "cache",
    .positionals = kPositionals,
    .options = kOptions,
};

struct Parsed {
  std::optional<Arguments> arguments;
  std::string errors;
};

Parsed parse(std::vector<std::string> words) {
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  std::ostringstream errors;
  auto arguments = parseArguments(kCache, args, errors);
  return {std::move(arguments), errors.str()};
}

TEST(Arguments, UsageErrorsNameTheWrongWordAndWhereTheHelpIs) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Case cases[] = {
      {{}, "kel: missing list|prune for cache"},
      {{"lst"}, "kel: unknown argument 'lst' for cache (did you mean 'list'?)"},
      {{"purge"}, "kel: unknown argument 'purge' for cache (did you mean 'prune'?)"},
      {{"frob"}, "kel: unknown argument 'frob' for cache"},
      {{"list", "--format", "xml"}, "kel: --format needs text, json or github, not 'xml'"},
      {{"list", "--format=jsno"},
       "kel: --format needs text, json or github, not 'jsno' (did you mean 'json'?)"},
      {{"list", "--format"}, "kel: --format needs text, json or github"},
      // No abbreviations: they would break the day another option shares them.
      {{"list", "--dry"}, "kel: unknown option '--dry' for cache"},
      {{"list", "--dry-rnu"},
       "kel: unknown option '--dry-rnu' for cache (did you mean '--dry-run'?)"},
      {{"list", "-x"}, "kel: unknown option '-x' for cache"},
      {{"list", "--dry-run=yes"}, "kel: --dry-run takes no value"},
      {{"list", "-j", "1025"}, "kel: -j needs a number of threads from 1 to 1024, not '1025'"},
      {{"list", "a", "b"}, "kel: unexpected argument 'b' for cache"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const Parsed parsed = parse(c.args);
    EXPECT_FALSE(parsed.arguments.has_value());
    EXPECT_EQ(parsed.errors, c.firstLine + "\nRun 'kel help cache'.\n");
  }
}

TEST(Arguments, ValuesFlagsAndPositionalsAsGiven) {
  const Parsed plain = parse({"prune"});
  ASSERT_TRUE(plain.arguments) << plain.errors;
  EXPECT_EQ(plain.arguments->positionals(), std::vector<std::string>{"prune"});
  EXPECT_EQ(plain.arguments->positional(1), std::nullopt);
  EXPECT_FALSE(plain.arguments->has("--dry-run"));
  EXPECT_EQ(plain.arguments->value("--older-than"), std::nullopt);

  // Both spellings of a value; the last of two wins; either name of a flag.
  const Parsed given = parse({"--format=json", "-n", "list", "--format", "github", "--older-than",
                              "30", "-j4", "--", "-target"});
  ASSERT_TRUE(given.arguments) << given.errors;
  EXPECT_EQ(given.arguments->value("--format"), "github");
  EXPECT_TRUE(given.arguments->has("--dry-run"));
  EXPECT_TRUE(given.arguments->has("-n"));
  EXPECT_EQ(given.arguments->value("--older-than"), "30");
  EXPECT_EQ(given.arguments->value("-j"), "4");
  EXPECT_EQ(given.arguments->positionals(), (std::vector<std::string>{"list", "-target"}));

  // An empty argument is a positional like any other.
  const Parsed empty = parse({"list", ""});
  ASSERT_TRUE(empty.arguments) << empty.errors;
  EXPECT_EQ(empty.arguments->positional(1), "");

  // Asking for an option the table does not have is the program's mistake.
  EXPECT_THROW(plain.arguments->has("--forma"), std::logic_error);
}

TEST(Arguments, HelpIsAskedForBeforeTheEndOfTheOptionsOnly) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const Case cases[] = {
      {{"-h"}, true},        {{"a", "--help"}, true}, {{"--relase", "-h"}, true},
      {{"--", "-h"}, false}, {{"a", "b"}, false},     {{"--helpme"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.args;
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    EXPECT_EQ(asksForHelp(args), c.help) << args.size();
  }
}

}  // namespace
}  // namespace kel::cli
