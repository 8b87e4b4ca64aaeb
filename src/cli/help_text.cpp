/*
 * Builds help texts from the command and program tables. Descriptions are split into paragraphs
 * and wrapped to 79 columns. Options, exit statuses and commands become two-column rows, and all
 * sections of one help share a single label width. The usage line wraps after the command's name,
 * and a bracketed group is kept on one line. Both `helpText` overloads go through `wrapped`,
 * `paragraphs` and `rows`, and the same table helpers (`usageOf`, `optionsOf`, `exitStatusesOf`)
 * also serve the man pages.
 */
#include "cli/help_text.h"

#include <algorithm>

namespace kel::cli {
namespace {

// Lines are at most this wide, as a terminal of 80 columns shows them
// without wrapping.
constexpr std::size_t kWidth = 79;
// A label wider than this puts its text on the next line.
constexpr std::size_t kWidestLabel = 24;

// Columns of UTF-8 text: one per code point.
std::size_t columnsOf(std::string_view text) {
  // A UTF-8 continuation byte (10xxxxxx) adds nothing, so "é" (0xC3 0xA9) counts one column: 0xA9
  // & 0xC0 is 0x80.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Runs of spaces and newlines count as one separator; text that is empty or only blanks gives no
// words. namesOf uses this too.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto begin = text.find_first_not_of(" \n", start);
    if (begin == std::string_view::npos) break;
    // find_first_of gives npos for the last word; min turns that into the text's end.
    const auto end = std::min(text.find_first_of(" \n", begin), text.size());
    words.push_back(text.substr(begin, end - begin));
    start = end;
  }
  return words;
}

// `words` after `first`, wrapped to kWidth; continuation lines begin with
// `indent` spaces. Ends with a newline.
std::string wrapped(std::string first, const std::vector<std::string_view>& words,
                    std::size_t indent) {
  std::string text = std::move(first);
  std::size_t column = columnsOf(text);
  // Text that ends in a space, such as a padded row label, takes its first word without another
  // space; "usage: kel build" does not, so a space comes first.
  bool lineHasWord = !text.empty() && !text.ends_with(' ');
  for (const std::string_view word : words) {
    const std::size_t width = columnsOf(word);
    // A break happens only after a word already stands on the line, so a word wider than the line
    // still gets a line of its own. With the column at 75, a 5-column word needs 75 + 1 + 5 = 81 >
    // 79 columns and moves down.
    if (lineHasWord && column + 1 + width > kWidth) {
      text += '\n';
      text.append(indent, ' ');
      column = indent;
      lineHasWord = false;
    }
    if (lineHasWord) {
      text += ' ';
      ++column;
    }
    text += word;
    column += width;
    lineHasWord = true;
  }
  return text + '\n';
}

// Paragraphs separated by empty lines, each wrapped unless it begins with
// two spaces.
std::string paragraphs(std::string_view description) {
  std::string text;
  while (!description.empty()) {
    // Paragraphs end at an empty line; npos makes the last paragraph run to the end.
    const auto end = description.find("\n\n");
    std::string_view paragraph = description.substr(0, end);
    while (paragraph.ends_with('\n')) paragraph.remove_suffix(1);
    // One empty line goes between paragraphs, none before the first.
    if (!text.empty()) text += '\n';
    // Lines that start with two spaces, such as command examples, keep their own line breaks and
    // spacing.
    if (paragraph.starts_with("  ")) {
      text += std::string(paragraph) + '\n';
    } else {
      text += wrapped("", wordsOf(paragraph), 0);
    }
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + 2);
  }
  return text;
}

struct Row {
  std::string label;
  std::string_view text;
};

// "  LABEL  text", the texts in one column after the widest label.
std::string rows(const std::vector<Row>& rows, std::size_t labelWidth) {
  std::string text;
  // Texts start two columns after the widest label: a label width of 10 puts them at column 14.
  const std::size_t column = 2 + labelWidth + 2;
  for (const Row& row : rows) {
    std::string first = "  " + row.label;
    // Only a label longer than `labelWidth` gets here (labelWidthOf skips those over 24). It
    // stands alone on its line, and its text starts on the next line at the text column.
    if (columnsOf(row.label) > labelWidth) {
      text += first + '\n';
      first.clear();
    }
    // Pads the label, or an empty string, to the text column. This makes `first` end in spaces, so
    // `wrapped` adds no extra space.
    first.resize(column, ' ');
    text += wrapped(first, wordsOf(row.text), column);
  }
  return text;
}

std::size_t labelWidthOf(const std::vector<std::vector<Row>>& sections) {
  std::size_t width = 0;
  for (const auto& section : sections) {
    for (const Row& row : section) {
      const std::size_t columns = columnsOf(row.label);
      // Labels over kWidestLabel are left out of the width, so one long label does not push every
      // text to the right.
      if (columns <= kWidestLabel) width = std::max(width, columns);
    }
  }
  return width;
}

std::vector<Row> optionRows(std::span<const Option> options) {
  std::vector<Row> result;
  for (const Option& option : options) result.push_back({optionLabel(option), option.help});
  return result;
}

std::vector<Row> statusRows(std::span<const ExitStatus> statuses) {
  std::vector<Row> result;
  for (const ExitStatus& status : statuses)
    result.push_back({std::to_string(status.code), status.meaning});
  return result;
}

}  // namespace

std::vector<std::string_view> namesOf(const Option& option) {
  return wordsOf(option.names);
}

const Option kHelpOption{"--help -h", "", "show this help"};
const ExitStatus kUsageErrorStatus{
    2, "wrong arguments: one line names what is wrong, a second one where the help is"};

std::vector<Option> optionsOf(const Command& command) {
  std::vector<Option> options(command.options.begin(), command.options.end());
  options.push_back(kHelpOption);
  return options;
}

std::vector<ExitStatus> exitStatusesOf(const Command& command) {
  std::vector<ExitStatus> statuses(command.exitStatuses.begin(), command.exitStatuses.end());
  statuses.push_back(kUsageErrorStatus);
  // stable_sort keeps equal codes in table order, so a command's own status 2 stays before the
  // added one; otherwise 2 falls between 1 and 3.
  std::stable_sort(statuses.begin(), statuses.end(),
                   [](const ExitStatus& a, const ExitStatus& b) { return a.code < b.code; });
  return statuses;
}

std::string commandLine(const Command& command) {
  std::string text(command.name);
  for (const Positional& positional : command.positionals) {
    if (!text.empty()) text += ' ';
    text += positional.optional ? "[" + std::string(positional.name) + "]"
                                : std::string(positional.name);
  }
  return text;
}

std::string usageOf(const Command& command) {
  std::string text = commandLine(command);
  for (const Option& option : command.options) {
    // The usage line shows only the first name and the value: "--dry-run -n" gives "[--dry-run]",
    // "-j" with value "N" gives "[-j N]".
    text += " [" + std::string(namesOf(option).front());
    if (!option.value.empty()) text += " " + std::string(option.value);
    text += "]";
  }
  return text;
}

std::string optionLabel(const Option& option) {
  std::string text;
  for (const std::string_view name : namesOf(option)) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  if (!option.value.empty()) text += " " + std::string(option.value);
  return text;
}

std::string listed(const std::vector<std::string_view>& words, std::string_view conjunction) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The conjunction goes only before the last word: {"text", "json", "github"} gives "text, json
    // or github", two words give "text or json", one word is returned as it is.
    if (i > 0) text += i + 1 == words.size() ? " " + std::string(conjunction) + " " : ", ";
    text += words[i];
  }
  return text;
}

std::string helpText(const Command& command, std::string_view program) {
  // The usage line wraps after the command's name, at its words.
  const std::string first = "usage: " + std::string(program) + " " + std::string(command.name);
  const std::string usage = usageOf(command);
  std::vector<std::string_view> words;
  // `first` already ends with the command's name, so the words are taken from what follows it.
  std::string_view rest = std::string_view(usage).substr(command.name.size());
  for (std::size_t start = 0; start < rest.size();) {
    // "[-j N]" is one word.
    const auto begin = rest.find_first_not_of(' ', start);
    if (begin == std::string_view::npos) break;
    const auto close = rest.find(']', begin);
    // From "[" to the next "]" is one word, so "[-j N]" is never split across lines; any other
    // word runs to the next space.
    auto end =
        rest[begin] == '[' && close != std::string_view::npos ? close + 1 : rest.find(' ', begin);
    end = std::min(end, rest.size());
    words.push_back(rest.substr(begin, end - begin));
    start = end;
  }
  // Continued lines start one column past `first`: "usage: kel build" is 16 columns, so they are
  // indented by 17.
  std::string text = wrapped(first, words, columnsOf(first) + 1);
  if (!command.description.empty()) text += '\n' + paragraphs(command.description);

  const std::vector<Row> options = optionRows(optionsOf(command));
  const std::vector<Row> statuses = statusRows(exitStatusesOf(command));
  // A single width for options and exit statuses puts their texts in the same column.
  const std::size_t width = labelWidthOf({options, statuses});
  text += "\nOptions:\n" + rows(options, width);
  text += "\nExit status:\n" + rows(statuses, width);
  return text;
}

std::string helpText(const Program& program) {
  const std::string name(program.name);
  std::string text;
  for (const std::string_view usage : program.usages)
    text += (text.empty() ? "usage: " : "       ") + name + " " + std::string(usage) + "\n";
  if (!program.description.empty()) text += '\n' + paragraphs(program.description);

  std::vector<Row> commands;
  for (const Command* command : program.commands)
    commands.push_back({commandLine(*command), command->summary});
  const std::vector<Row> options = optionRows(program.options);
  const std::vector<Row> statuses = statusRows(program.exitStatuses);
  const std::size_t width = labelWidthOf({commands, options, statuses});
  // A program without commands gets no Commands section and no pointer to `help COMMAND`.
  if (!commands.empty()) text += "\nCommands:\n" + rows(commands, width);
  text += "\nOptions:\n" + rows(options, width);
  text += "\nExit status:\n" + rows(statuses, width);
  if (!commands.empty())
    text += "\nRun '" + name + " help COMMAND' for the options of a command.\n";
  return text;
}

}  // namespace kel::cli
