// The man pages say what the programs say: every command, option and exit
// status that `kel --help`, `kel help COMMAND` and `kel-devtool --help`
// print is in the page as man shows it, with the same words, and the page
// names no option and no exit status that the program does not.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_shell.h"

namespace kel {
namespace {

using test::runShell;
using test::shellQuoted;

const std::string kKel = KEL_EXECUTABLE;
const std::string kManPages = KEL_MAN_PAGES_DIR;

std::string normalised(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!result.empty() && result.back() != ' ') result += ' ';
    } else {
      result += c;
    }
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t indentOf(const std::string& line) {
  return line.find_first_not_of(' ');
}

// A help text in parts: its paragraphs before the first list, and each list
// ("Options:", "Exit status:", "Commands:") as rows of label and text.
struct Help {
  std::vector<std::string> paragraphs;
  std::vector<std::string> exampleLines;  // paragraphs shown as they are
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> lists;
  std::string usage;  // the first line, wrapped lines joined
};

Help parseHelp(const std::string& text) {
  Help help;
  std::string paragraph;
  std::vector<std::pair<std::string, std::string>>* rows = nullptr;
  bool inUsage = true;
  bool listed = false;  // the prose ends with the first list
  for (const std::string& line : linesOf(text)) {
    if (line.empty()) {
      if (!paragraph.empty()) help.paragraphs.push_back(normalised(paragraph));
      paragraph.clear();
      inUsage = false;
      rows = nullptr;
      continue;
    }
    if (inUsage) {
      help.usage += " " + line;
      continue;
    }
    if (line.back() == ':' && indentOf(line) == 0 && line.find(' ') == line.rfind(' ')) {
      rows = &help.lists[line.substr(0, line.size() - 1)];
      listed = true;
      continue;
    }
    if (rows == nullptr) {
      if (listed) continue;
      if (line.starts_with("  ")) {
        help.exampleLines.push_back(normalised(line));
      } else {
        paragraph += " " + line;
      }
      continue;
    }
    if (indentOf(line) == 2) {
      const auto gap = line.find("  ", 2);
      rows->push_back({line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2),
                       gap == std::string::npos ? "" : normalised(line.substr(gap))});
    } else if (!rows->empty()) {
      rows->back().second = normalised(rows->back().second + " " + line);
    }
  }
  if (!paragraph.empty()) help.paragraphs.push_back(normalised(paragraph));
  help.usage = normalised(help.usage);
  return help;
}

// A man page as man shows it, in its sections and, below COMMANDS, its
// subsections; every paragraph on one line (the page is rendered very wide).
struct ManPage {
  std::map<std::string, std::vector<std::string>> sections;
  std::vector<std::string> subsectionOrder;
  std::map<std::string, std::vector<std::string>> subsections;
};

ManPage renderManPage(const std::string& path) {
  const auto shown =
      runShell("LANG=C.UTF-8 MANWIDTH=4000 man -l " + shellQuoted(path) + " 2>/dev/null");
  ManPage page;
  std::vector<std::string>* into = nullptr;
  std::string section;
  const std::vector<std::string> lines = linesOf(shown.out);
  // The first and last lines are the page's header and footer.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (indentOf(line) == 0) {
      section = line;
      into = &page.sections[section];
    } else if (indentOf(line) == 3 && section == "COMMANDS") {
      page.subsectionOrder.push_back(normalised(line));
      into = &page.subsections[normalised(line)];
    } else if (into != nullptr) {
      into->push_back(line);
    }
  }
  return page;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += " " + line;
  return normalised(text);
}

// "--port", "-j": every word of `text` that names an option.
std::set<std::string> optionWords(const std::string& text) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    while (!word.empty() && std::string("[(\"`").find(word.front()) != std::string::npos)
      word.erase(0, 1);
    while (!word.empty() && std::string("]),.;:\"`").find(word.back()) != std::string::npos)
      word.pop_back();
    const auto letter = word.find_first_not_of('-');
    if (word.starts_with('-') && letter != std::string::npos && letter <= 2 &&
        std::isalpha(static_cast<unsigned char>(word[letter])))
      words.insert(word.substr(0, word.find('=')));
  }
  return words;
}

// The exit statuses a list of man lines shows after "Exit status:" (or all
// of them, for the EXIT STATUS section): "       0      the build ...".
std::set<std::string> statusCodes(const std::vector<std::string>& lines, bool afterHeading) {
  std::set<std::string> codes;
  bool listing = !afterHeading;
  for (const std::string& line : lines) {
    if (normalised(line) == "Exit status:") {
      listing = true;
      continue;
    }
    const std::string words = normalised(line);
    const auto space = words.find(' ');
    const std::string first = words.substr(0, space);
    if (listing && !first.empty() && first.find_first_not_of("0123456789") == std::string::npos &&
        indentOf(line) == 7)
      codes.insert(first);
  }
  return codes;
}

// What one help says is in the page's text, word for word: the rows of the
// lists named, and with `prose` its paragraphs and example lines.
enum class Prose { no, yes };
void expectHelpInPage(const Help& help, const std::string& page,
                      const std::vector<std::string>& lists, Prose prose = Prose::no) {
  if (prose == Prose::yes) {
    for (const std::string& paragraph : help.paragraphs)
      EXPECT_NE(page.find(paragraph), std::string::npos) << paragraph;
    for (const std::string& line : help.exampleLines)
      EXPECT_NE(page.find(line), std::string::npos) << line;
  }
  for (const std::string& list : lists) {
    ASSERT_TRUE(help.lists.count(list)) << list;
    for (const auto& [label, text] : help.lists.at(list)) {
      EXPECT_NE(page.find(normalised(label + " " + text)), std::string::npos)
          << list << ": " << label << " " << text;
    }
  }
}

std::set<std::string> labelsOf(const Help& help, const std::string& list) {
  std::set<std::string> labels;
  if (!help.lists.count(list)) return labels;
  for (const auto& row : help.lists.at(list)) labels.insert(row.first);
  return labels;
}

// The option words of a list's rows.
std::set<std::string> optionWordsOf(const Help& help, const std::string& list) {
  std::string text;
  if (help.lists.count(list)) {
    for (const auto& [label, row] : help.lists.at(list)) text += label + " " + row + "\n";
  }
  return optionWords(text);
}

bool haveMan() {
  return test::haveTool("man --version");
}

TEST(ManPages, KelSaysWhatKelPrints) {
  if (!haveMan()) GTEST_SKIP() << "needs man (man-db); scripts/setup installs it";
  const ManPage page = renderManPage(kManPages + "/kel.1");
  const Help usage = parseHelp(runShell(kKel + " --help").out);

  // The commands, in the order of the help.
  std::vector<std::string> commands;
  for (const auto& [label, text] : usage.lists.at("Commands"))
    commands.push_back(label.substr(0, label.find(' ')));
  EXPECT_EQ(page.subsectionOrder, commands);

  // The top level: description, options and exit statuses.
  expectHelpInPage(usage, joined(page.sections.at("DESCRIPTION")), {}, Prose::yes);
  const std::string options = joined(page.sections.at("OPTIONS"));
  expectHelpInPage(usage, options, {"Options"});
  EXPECT_EQ(optionWords(options), optionWordsOf(usage, "Options"));
  const std::string statuses = joined(page.sections.at("EXIT STATUS"));
  expectHelpInPage(usage, statuses, {"Exit status"});
  EXPECT_EQ(statusCodes(page.sections.at("EXIT STATUS"), false), labelsOf(usage, "Exit status"));

  const std::string synopsis = joined(page.sections.at("SYNOPSIS"));
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const std::string text = runShell(kKel + " help " + command).out;
    const Help help = parseHelp(text);
    ASSERT_TRUE(page.subsections.count(command));
    const std::vector<std::string>& lines = page.subsections.at(command);
    const std::string section = joined(lines);
    // "usage: kel build INPUT TARGET [--release] ..." is its synopsis.
    ASSERT_TRUE(help.usage.starts_with("usage: ")) << help.usage;
    EXPECT_NE(synopsis.find(help.usage.substr(7)), std::string::npos) << help.usage;
    EXPECT_NE(section.find(help.usage.substr(7)), std::string::npos) << help.usage;
    expectHelpInPage(help, section, {"Options", "Exit status"}, Prose::yes);
    // Nothing more than the help: no other option, no other exit status.
    EXPECT_EQ(optionWords(section), optionWords(text));
    EXPECT_EQ(statusCodes(lines, true), labelsOf(help, "Exit status"));
  }
}

// Whether `word` stands in `text` as a word of its own: neither a letter,
// a digit, "_" nor "-" on either side.
bool hasWord(const std::string& text, const std::string& word) {
  const auto partOfWord = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  };
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const auto after = at + word.size();
    if ((at == 0 || !partOfWord(text[at - 1])) &&
        (after == text.size() || !partOfWord(text[after])))
      return true;
  }
  return false;
}

// The shell completions offer every command and every option that the help
// names (fish spells options "-l full" and "-s j").
TEST(Completions, OfferEveryCommandAndOption) {
  const Help usage = parseHelp(runShell(kKel + " --help").out);
  std::set<std::string> words = optionWordsOf(usage, "Options");
  std::vector<std::string> commands;
  for (const auto& [label, text] : usage.lists.at("Commands")) {
    commands.push_back(label.substr(0, label.find(' ')));
    for (const std::string& word : optionWords(runShell(kKel + " help " + commands.back()).out))
      words.insert(word);
  }
  const std::string folder = std::string(KEL_SOURCE_DIR) + "/packaging/completions/";
  for (const char* file : {"kel.bash", "_kel", "kel.fish"}) {
    SCOPED_TRACE(file);
    const std::string text = runShell("cat " + shellQuoted(folder + file)).out;
    for (const std::string& command : commands)
      EXPECT_NE(text.find(command), std::string::npos) << command;
    for (const std::string& word : words) {
      if (std::string(file) == "kel.fish") {
        const std::string spelled =
            (word.starts_with("--") ? "-l " : "-s ") + word.substr(word.find_first_not_of('-'));
        EXPECT_NE(text.find(spelled), std::string::npos) << word;
      } else {
        EXPECT_TRUE(hasWord(text, word)) << word;
      }
    }
  }
}

#ifdef KEL_DEVTOOL_EXECUTABLE
TEST(ManPages, KelDevtoolSaysWhatKelDevtoolPrints) {
  if (!haveMan()) GTEST_SKIP() << "needs man (man-db); scripts/setup installs it";
  const std::string devtool = KEL_DEVTOOL_EXECUTABLE;
  const ManPage page = renderManPage(kManPages + "/kel-devtool.1");
  // Without a display: the help needs none.
  const auto printed = runShell("env -u DISPLAY -u WAYLAND_DISPLAY " + devtool + " --help");
  ASSERT_EQ(printed.exitCode, 0);
  const Help help = parseHelp(printed.out);
  expectHelpInPage(help, joined(page.sections.at("DESCRIPTION")), {}, Prose::yes);
  const std::string options = joined(page.sections.at("OPTIONS"));
  expectHelpInPage(help, options, {"Options"});
  EXPECT_EQ(optionWords(options), optionWordsOf(help, "Options"));
  expectHelpInPage(help, joined(page.sections.at("EXIT STATUS")), {"Exit status"});
  EXPECT_EQ(statusCodes(page.sections.at("EXIT STATUS"), false), labelsOf(help, "Exit status"));
  const std::string synopsis = joined(page.sections.at("SYNOPSIS"));
  EXPECT_NE(synopsis.find(help.usage.substr(7)), std::string::npos) << help.usage;
  EXPECT_EQ(runShell("env -u DISPLAY -u WAYLAND_DISPLAY " + devtool + " -h").out, printed.out);
}
#endif

}  // namespace
}  // namespace kel
