/*
 * Checks the words after a command's name against that command's table of options and positionals.
 * It turns the table into a boost::program_options description and parses with guessing turned
 * off. It then maps each parsed key back to its table entry by name, with the dashes dropped, and
 * checks values against the option's check or its "a|b" choices. Positionals are counted against
 * the table and checked against their own choices in the same way. Every failure goes through
 * usageError and yields no Arguments. An Arguments keeps pointers into the command's table, so
 * that table must outlive it.
 */
#include "cli/arguments.h"

#include "cli/help_text.h"
#include "cli/suggestion.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <stdexcept>

namespace kel::cli {
namespace {

namespace po = boost::program_options;

// Where the parser puts the positionals: a name no one can type as an option.
constexpr char kPositionals[] = "positional arguments";

std::string quoted(std::string_view word) {
  return "'" + std::string(word) + "'";
}

// "a|b|c" as choices; one word is no choice.
std::vector<std::string_view> choicesOf(std::string_view text) {
  std::vector<std::string_view> choices;
  // Text without a bar gives no choices at all, so a plain value name such as "DAYS" is never
  // taken as a one-item list.
  if (text.find('|') == std::string_view::npos) return choices;
  // Each pass takes the text up to the next bar. The last piece has no bar after it, so substr
  // with npos takes the rest and the loop ends: "a|b" gives "a", then "b".
  while (true) {
    const auto bar = text.find('|');
    choices.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return choices;
    text.remove_prefix(bar + 1);
  }
}

// What an option's value must be: "a number from 0 to 65535", "text, json
// or github", or the value's own name.
std::string needsOf(const Option& option) {
  // An option's own check wins over its choices, and its needs text is what the message shows.
  if (option.check != nullptr) return std::string(option.check->needs);
  const auto choices = choicesOf(option.value);
  if (!choices.empty()) return listed(choices, "or");
  return std::string(option.value);
}

// The option's name as the parser knows it: "release", "dry-run,n", ",j".
std::string parserName(const Option& option) {
  std::string longName;
  std::string shortName;
  for (const std::string_view name : namesOf(option)) {
    if (name.starts_with("--")) {
      longName = name.substr(2);
    } else {
      shortName = name.substr(1);
    }
  }
  // Builds boost's "long,short" form. The names "--dry-run" and "-n" give "dry-run,n"; a lone "-j"
  // gives ",j".
  return shortName.empty() ? longName : longName + "," + shortName;
}

// The option that a parser key or a name as typed ("--port", "--j" for -j)
// stands for.
const Option* findOption(std::span<const Option> options, std::string_view typed) {
  // A typed "--port=80" is cut to "--port" before the lookup, so the value never takes part in the
  // match.
  const auto equals = typed.find('=');
  if (equals != std::string_view::npos) typed = typed.substr(0, equals);
  while (typed.starts_with('-')) typed.remove_prefix(1);
  // Names are compared with all their leading dashes removed on both sides. That lets a parser
  // key, which lacks the table's dashes, find its entry just as a typed name does.
  for (const Option& option : options) {
    for (std::string_view name : namesOf(option)) {
      while (name.starts_with('-')) name.remove_prefix(1);
      if (name == typed) return &option;
    }
  }
  return nullptr;
}

// Every name, in the order the help lists them.
std::vector<std::string_view> everyName(std::span<const Option> options) {
  std::vector<std::string_view> names;
  for (const Option& option : options) {
    for (const std::string_view name : namesOf(option)) names.push_back(name);
  }
  // The help names are listed too, so a misspelt --help can still be suggested.
  for (const std::string_view name : namesOf(kHelpOption)) names.push_back(name);
  return names;
}

// The name an option goes by in messages: its first.
std::string_view shownName(const Option& option) {
  // Assumes the option has at least one name.
  return namesOf(option).front();
}

}  // namespace

bool Arguments::has(std::string_view name) const {
  // A name the table lacks throws here. Otherwise matching is by address, because given_ holds
  // pointers into the same table.
  const Option& option = optionNamed(name);
  return std::any_of(given_.begin(), given_.end(),
                     [&](const auto& given) { return given.first == &option; });
}

std::optional<std::string> Arguments::value(std::string_view name) const {
  const Option& option = optionNamed(name);
  // Scanning from the end returns the last occurrence: "--format json --format text" gives "text".
  for (auto given = given_.rbegin(); given != given_.rend(); ++given) {
    if (given->first == &option) return given->second;
  }
  return std::nullopt;
}

std::optional<std::string> Arguments::positional(std::size_t index) const {
  // An absent optional positional gives nothing rather than throwing.
  if (index >= positionals_.size()) return std::nullopt;
  return positionals_[index];
}

const Option& Arguments::optionNamed(std::string_view name) const {
  // Unlike findOption, this is an exact match with the dashes as spelt in the table, and a miss is
  // a logic_error of the caller, not a usage error.
  for (const Option& option : command_->options) {
    const auto names = namesOf(option);
    if (std::find(names.begin(), names.end(), name) != names.end()) return option;
  }
  throw std::logic_error("the command " + std::string(command_->name) + " has no option " +
                         std::string(name));
}

bool asksForHelp(std::span<char* const> args) {
  for (const char* arg : args) {
    const std::string_view word = arg;
    // Past "--", a "-h" is a positional, not a request for help.
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

int usageError(std::string_view command, std::string_view what, std::ostream& errors) {
  // For command "cache" this writes "Run 'kel help cache'."; for an empty command it writes "Run
  // 'kel help'.".
  errors << "kel: " << what << "\nRun 'kel help" << (command.empty() ? "" : " ") << command
         << "'.\n";
  return 2;
}

std::optional<Arguments> parseArguments(const Command& command, std::span<char* const> args,
                                        std::ostream& errors) {
  // Returning std::nullopt lets each failure below be a single return statement from
  // parseArguments.
  const auto wrong = [&](const std::string& what) {
    usageError(command.name, what, errors);
    return std::nullopt;
  };

  po::options_description described;
  for (const Option& option : command.options) {
    // An option with no value name becomes a flag; any other takes exactly one string.
    if (option.value.empty()) {
      described.add_options()(parserName(option).c_str(), "");
    } else {
      described.add_options()(parserName(option).c_str(), po::value<std::string>(), "");
    }
  }
  // Every positional is collected under this one vector-valued key, and the -1 below sends all of
  // them there, however many there are.
  described.add_options()(kPositionals, po::value<std::vector<std::string>>(), "");
  po::positional_options_description positionals;
  positionals.add(kPositionals, -1);
  // Abbreviations are left out: a script that works today would stop
  // working the day another option shares the beginning.
  const int style = po::command_line_style::default_style & ~po::command_line_style::allow_guessing;

  // Made before the try so that it outlives the try and can be read after it.
  po::parsed_options parsed(&described);
  try {
    std::vector<std::string> words(args.begin(), args.end());
    parsed = po::command_line_parser(words)
                 .options(described)
                 .positional(positionals)
                 .style(style)
                 .run();
  } catch (const po::unknown_option& error) {
    std::string word = error.get_option_name();
    // Boost may report the word together with its "=value" part. Cutting it keeps the message and
    // the suggestion to the option name: "--relase=1" becomes "--relase".
    word = word.substr(0, word.find('='));
    return wrong("unknown option " + quoted(word) + " for " + std::string(command.name) +
                 didYouMean(word, everyName(command.options)));
  } catch (const po::invalid_command_line_syntax& error) {
    const Option* option = findOption(command.options, error.get_option_name());
    if (option == nullptr) return wrong(error.what());
    // extra_parameter is a value given to a flag, such as "--full=1". Every other syntax error
    // about a known option is reported as a missing or wrong value.
    if (error.kind() == po::invalid_command_line_syntax::extra_parameter)
      return wrong(std::string(shownName(*option)) + " takes no value");
    return wrong(std::string(shownName(*option)) + " needs " + needsOf(*option));
  } catch (const po::error& error) {
    return wrong(error.what());
  }

  Arguments arguments(command);
  for (const po::option& given : parsed.options) {
    // Each positional arrives as its own entry under kPositionals, with one value, in command-line
    // order.
    if (given.string_key == kPositionals) {
      arguments.positionals_.push_back(given.value.front());
      continue;
    }
    const Option* option = findOption(command.options, given.string_key);
    if (option == nullptr) return wrong("unknown option " + quoted(given.string_key));
    // A flag has no value and is recorded as the empty string.
    const std::string value = given.value.empty() ? "" : given.value.front();
    if (!option->value.empty()) {
      const auto choices = choicesOf(option->value);
      // The check comes first; then the choices, when there are any; otherwise any value is
      // accepted.
      const bool accepted = option->check != nullptr ? option->check->accepts(value)
                            : choices.empty()
                                ? true
                                : std::find(choices.begin(), choices.end(), value) != choices.end();
      if (!accepted) {
        return wrong(std::string(shownName(*option)) + " needs " + needsOf(*option) + ", not " +
                     quoted(value) + didYouMean(value, choices));
      }
    }
    // Every occurrence is kept, duplicates included, which is what value() relies on to return the
    // last one.
    arguments.given_.emplace_back(option, value);
  }

  const auto& positional = command.positionals;
  // Counts the positionals the table does not mark optional. The missing ones are named from the
  // first one not given: with INPUT and TARGET required and one word given, the message says
  // "missing TARGET".
  const std::size_t required = static_cast<std::size_t>(std::count_if(
      positional.begin(), positional.end(), [](const Positional& p) { return !p.optional; }));
  const std::size_t given = arguments.positionals_.size();
  if (given < required) {
    std::vector<std::string_view> missing;
    for (std::size_t i = given; i < required; ++i) missing.push_back(positional[i].name);
    return wrong("missing " + listed(missing, "and") + " for " + std::string(command.name));
  }
  if (given > positional.size()) {
    // Only the first surplus word is named.
    return wrong("unexpected argument " + quoted(arguments.positionals_[positional.size()]) +
                 " for " + std::string(command.name));
  }
  for (std::size_t i = 0; i < given; ++i) {
    // A positional named like "list|prune" limits its word to those choices; a name such as
    // "INPUT" accepts any word.
    const auto choices = choicesOf(positional[i].name);
    const std::string& word = arguments.positionals_[i];
    if (!choices.empty() && std::find(choices.begin(), choices.end(), word) == choices.end()) {
      return wrong("unknown argument " + quoted(word) + " for " + std::string(command.name) +
                   didYouMean(word, choices));
    }
  }
  return arguments;
}

}  // namespace kel::cli
