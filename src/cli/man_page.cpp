/*
 * Renders the command and program tables as roff. Usage lines become .SY/.YS synopses with each
 * word in a font of its own, descriptions become .PP paragraphs or .EX examples, and options and
 * statuses become .TP lists. manPageSections collects these texts by section name. filledManPage
 * puts them into a template at lines of the form "@NAME@" and replaces the version placeholder,
 * and writeManPage reads the template and writes the page, turning any exception into status 1.
 * Each piece of text goes through roffText.
 */
#include "cli/man_page.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kel::cli {
namespace {

// Empty parts are kept: "a  b" gives "a", "", "b"; empty text gives one empty part; a trailing
// separator gives a last empty part, which filledManPage depends on.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A word of a usage line as one roff request: option names and command
// names bold, placeholders (INPUT, <command>, QT-OPTION...) italic, brackets
// roman.
std::string usageWord(std::string_view word) {
  std::string_view core = word;
  std::string prefix;
  std::string suffix;
  // The brackets are taken off so that only the core gets bold or italic: "[-j" gives prefix "["
  // and core "-j", and "N]" gives core "N" and suffix "]".
  while (core.starts_with('[')) {
    prefix += '[';
    core.remove_prefix(1);
  }
  while (core.ends_with(']')) {
    suffix += ']';
    core.remove_suffix(1);
  }
  // A placeholder starts with '<' or has no lowercase letter ("INPUT", "N"); a core starting with
  // '-' stays bold even so.
  const bool placeholder =
      core.starts_with('<') || core.find_first_of("abcdefghijklmnopqrstuvwxyz") == core.npos;
  const char font = placeholder && !core.starts_with('-') ? 'I' : 'B';
  const std::string text = roffText(core);
  // The two-letter requests alternate fonts: "N]" becomes ".IR N ]" and "[-j" becomes ".RB [ \-j",
  // so the brackets stay roman.
  if (prefix.empty() && suffix.empty()) return "." + std::string(1, font) + " " + text + "\n";
  if (prefix.empty()) return "." + std::string(1, font) + "R " + text + " " + suffix + "\n";
  std::string request = ".R" + std::string(1, font) + " " + prefix + " " + text;
  if (!suffix.empty()) request += " " + suffix;
  return request + "\n";
}

std::string synopsis(std::string_view program, std::string_view usage) {
  std::string text = ".SY " + roffText(program) + "\n";
  // "[-j N]" is two words here: each gets its own font.
  for (const std::string_view word : splitAt(usage, ' ')) {
    // Empty parts from doubled spaces are skipped.
    if (!word.empty()) text += usageWord(word);
  }
  return text + ".YS\n";
}

// Paragraphs as the help shows them: filled text, or an example as it is.
std::string paragraphs(std::string_view description) {
  std::string text;
  while (!description.empty()) {
    const auto end = description.find("\n\n");
    std::string_view paragraph = description.substr(0, end);
    while (paragraph.ends_with('\n')) paragraph.remove_suffix(1);
    // Ordinary paragraphs are joined into one line so that roff fills them; examples are kept line
    // by line between .EX and .EE.
    text += ".PP\n";
    if (paragraph.starts_with("  ")) {
      text += ".EX\n";
      for (const std::string_view line : splitAt(paragraph, '\n')) text += roffText(line) + "\n";
      text += ".EE\n";
    } else {
      std::string joined(paragraph);
      for (char& c : joined) {
        if (c == '\n') c = ' ';
      }
      text += roffText(joined) + "\n";
    }
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + 2);
  }
  return text;
}

// An option's tag: its names bold, its value italic.
std::string optionTag(const Option& option) {
  const auto names = namesOf(option);
  std::string value;
  if (!option.value.empty()) value = " \\fI" + roffText(option.value) + "\\fR";
  if (names.size() == 1) {
    if (value.empty()) return ".B " + roffText(names[0]) + "\n";
    // .BI sets the name in bold and the quoted " VALUE" in italic; the quotes keep the leading
    // space: "-j N" gives `.BI \-j " N"`.
    return ".BI " + roffText(names[0]) + " \" " + roffText(option.value) + "\"\n";
  }
  std::string tag = ".BR";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // .BR alternates bold and roman, so the names are bold and the quoted ", " between them is
    // roman; a value goes inside the last name's argument with \fI...\fR.
    if (i > 0) tag += " \", \"";
    tag += " ";
    const std::string name = roffText(names[i]);
    tag += i + 1 == names.size() && !value.empty() ? "\"" + name + value + "\"" : name;
  }
  return tag + "\n";
}

std::string optionList(std::span<const Option> options) {
  std::string text;
  for (const Option& option : options)
    text += ".TP\n" + optionTag(option) + roffText(option.help) + "\n";
  return text;
}

std::string statusList(std::span<const ExitStatus> statuses) {
  std::string text;
  for (const ExitStatus& status : statuses)
    text += ".TP\n.B " + std::to_string(status.code) + "\n" + roffText(status.meaning) + "\n";
  return text;
}

std::string commandSection(std::string_view program, const Command& command) {
  std::string text = ".SS " + roffText(command.name) + "\n";
  text += synopsis(program, usageOf(command));
  text += paragraphs(command.description);
  text += ".PP\nOptions:\n" + optionList(optionsOf(command));
  text += ".PP\nExit status:\n" + statusList(exitStatusesOf(command));
  return text;
}

}  // namespace

std::string roffText(std::string_view text) {
  std::string roff;
  // A leading '.' or '\'' would start a request; the zero-width \& in front keeps it as text.
  if (text.starts_with('.') || text.starts_with('\'')) roff += "\\&";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      roff += "\\e";
    } else if (byte == '-') {
      roff += "\\-";
    } else if (byte < 0x80) {
      roff += static_cast<char>(byte);
    } else {
      // One code point of UTF-8 as \[uXXXX].
      const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      unsigned codePoint = byte & (0x7F >> length);
      for (int k = 1; k < length && i + 1 < text.size(); ++k)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
      char escaped[16];
      // %04X pads to at least four hex digits; 16 bytes holds "\[u", up to six digits, "]" and the
      // terminating zero.
      std::snprintf(escaped, sizeof escaped, "\\[u%04X]", codePoint);
      roff += escaped;
    }
  }
  return roff;
}

std::map<std::string, std::string> manPageSections(const Program& program) {
  std::map<std::string, std::string> sections;
  std::string& synopses = sections["SYNOPSIS"];
  for (const Command* command : program.commands)
    synopses += synopsis(program.name, usageOf(*command));
  for (const std::string_view usage : program.usages) {
    // "<command> [arguments]" stands for the commands listed above.
    if (program.commands.empty() || !usage.starts_with('<'))
      synopses += synopsis(program.name, usage);
  }
  sections["DESCRIPTION"] = paragraphs(program.description);
  // operator[] creates COMMANDS even when empty, so a template naming @COMMANDS@ gets nothing
  // instead of an error.
  std::string& commands = sections["COMMANDS"];
  for (const Command* command : program.commands)
    commands += commandSection(program.name, *command);
  sections["OPTIONS"] = optionList(program.options);
  sections["EXIT_STATUS"] = statusList(program.exitStatuses);
  return sections;
}

std::string filledManPage(std::string_view page, const std::map<std::string, std::string>& sections,
                          std::string_view version) {
  std::string filled;
  for (std::string_view line : splitAt(page, '\n')) {
    // A section line is exactly "@NAME@", with no other '@' and a non-empty name;
    // "@PROJECT_VERSION@" on a line of its own is replaced like any other version text.
    if (line.size() > 2 && line.starts_with('@') && line.ends_with('@') &&
        line.find('@', 1) == line.size() - 1 && line != "@PROJECT_VERSION@") {
      const auto section = sections.find(std::string(line.substr(1, line.size() - 2)));
      if (section == sections.end())
        throw std::runtime_error("the page names no known section: " + std::string(line));
      filled += section->second;
      continue;
    }
    std::string text(line);
    for (auto at = text.find("@PROJECT_VERSION@"); at != std::string::npos;
         at = text.find("@PROJECT_VERSION@", at))
      text.replace(at, 17, version);
    filled += text + "\n";
  }
  // The page's last line ended with a newline already.
  if (page.ends_with('\n')) filled.pop_back();
  return filled;
}

int writeManPage(const Program& program, const char* pagePath, const char* outputPath,
                 std::string_view version) {
  try {
    // Binary mode keeps the template's bytes as they are.
    std::ifstream in(pagePath, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + pagePath);
    std::ostringstream page;
    page << in.rdbuf();
    const std::string text = filledManPage(page.str(), manPageSections(program), version);
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so a file that could not be opened, written or closed is reported.
    if (!out) throw std::runtime_error(std::string("cannot write ") + outputPath);
    return 0;
  } catch (const std::exception& error) {
    // Any failure, including an unknown section, is printed as "error: ..." on standard error and
    // ends with status 1.
    std::cerr << "error: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace kel::cli
