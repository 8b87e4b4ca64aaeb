/*
 * Gathers diagnostics together with the file each one points into. finish() consumes the list: it
 * sorts by location and attaches the source line text, reading each file only once. The free
 * functions build error diagnostics from exceptions, warnings with an optional related note, and
 * repeated-key warnings. countDiagnostics tallies the finished list.
 */
#include "diagnostic_list.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/file_io.h"
#include "base/json.h"
#include "base/unicode_text.h"

namespace kel {
namespace {

// Line `line` (1-based) of `text`, without its line break.
std::string lineOf(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t l = 1; l < line; ++l) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  std::size_t end = text.find('\n', start);
  std::string_view found = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (!found.empty() && found.back() == '\r') found.remove_suffix(1);
  // File text may hold any bytes, so it goes through toValidUtf8.
  return toValidUtf8(found);
}

}  // namespace

DiagnosticCounts countDiagnostics(const std::vector<Diagnostic>& diagnostics) {
  DiagnosticCounts counts;
  for (const Diagnostic& diagnostic : diagnostics) {
    // Every severity other than error counts as a warning.
    ++(diagnostic.severity == Severity::error ? counts.errors : counts.warnings);
  }
  return counts;
}

void DiagnosticList::add(Diagnostic diagnostic, std::filesystem::path sourceFile) {
  items_.push_back({std::move(diagnostic), std::move(sourceFile)});
}

std::vector<Diagnostic> DiagnosticList::finish() && {
  // A stable sort keeps diagnostics at the same location in the order they were added.
  std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
    const DiagnosticLocation& x = a.diagnostic.where;
    const DiagnosticLocation& y = b.diagnostic.where;
    return std::tie(x.file, x.line, x.column) < std::tie(y.file, y.line, y.column);
  });
  // Each file read once, however many diagnostics point into it.
  std::map<std::filesystem::path, std::optional<std::string>> texts;
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(items_.size());
  for (Item& item : items_) {
    Diagnostic& diagnostic = item.diagnostic;
    // Only diagnostics with a position and a source file get a line of text.
    if (diagnostic.where.hasPosition() && !item.sourceFile.empty()) {
      auto [it, first] = texts.try_emplace(item.sourceFile);
      if (first) {
        try {
          // A failed read leaves nullopt cached, so the file is not tried again for later
          // diagnostics.
          it->second = readRegularFile(item.sourceFile);
        } catch (const std::exception&) {
          // Gone since it was read: the diagnostic stands without its line.
        }
      }
      if (it->second) diagnostic.sourceLine = lineOf(*it->second, diagnostic.where.line);
    }
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

Diagnostic failureDiagnostic(const std::exception& error, const std::filesystem::path& file,
                             std::string shownFile) {
  Diagnostic diagnostic;
  diagnostic.severity = Severity::error;
  diagnostic.where.file = std::move(shownFile);
  // Decode errors carry their own line and column; other exceptions give a message with no
  // position.
  if (const auto* decode = dynamic_cast<const JsonDecodeError*>(&error)) {
    diagnostic.where.line = static_cast<std::uint32_t>(decode->line());
    diagnostic.where.column = static_cast<std::uint32_t>(decode->column());
    diagnostic.message = decode->reason();
    return diagnostic;
  }
  std::string_view message = error.what();
  const std::string prefix = file.string() + ": ";
  // The "file: " prefix is dropped because where.file already shows the file: "/in/a.json: gone"
  // gives "gone".
  if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
  diagnostic.message = toValidUtf8(message);
  return diagnostic;
}

Diagnostic warningDiagnostic(DiagnosticLocation where, std::string message,
                             DiagnosticLocation related, std::string note) {
  Diagnostic diagnostic;
  diagnostic.severity = Severity::warning;
  diagnostic.where = std::move(where);
  diagnostic.message = std::move(message);
  // The related location is added only when there is a note to go with it.
  if (!note.empty()) diagnostic.related.push_back({std::move(related), std::move(note)});
  return diagnostic;
}

Diagnostic repeatedKeyDiagnostic(const RepeatedKey& key, const std::string& shownFile) {
  // As the key is written in JSON: a message is one line whatever the key holds.
  std::string name;
  // Quoted and escaped as a JSON string.
  appendJsonString(name, toValidUtf8(key.key));
  return warningDiagnostic(
      {shownFile, key.at.line, key.at.column},
      "the key " + name + " is repeated in this object; only its last value is kept",
      {shownFile, key.earlier.line, key.earlier.column}, "the earlier " + name);
}

std::string shownInputFolder(const std::filesystem::path& input) {
  std::string shown = toValidUtf8(input.string());
  while (!shown.empty() && shown.back() == '/') shown.pop_back();
  return shown;
}

}  // namespace kel
