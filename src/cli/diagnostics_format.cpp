/*
 * Renders a list of diagnostics in three forms: text for a terminal, one JSON object, or GitHub
 * workflow command lines. The text form gives each diagnostic a location, a painted severity and
 * its message, then its source line with a caret, then its related notes. It ends with an error
 * and warning count. Paint decouples colouring from TerminalOutput, so the same text can be built
 * plain or toned.
 */
#include "cli/diagnostics_format.h"

#include "base/json.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kel::cli {
namespace {

// A source line longer than this is shown around its column only.
constexpr std::size_t kWidestSourceLine = 160;
// For a cut line, the window starts this many code points before the caret.
constexpr std::size_t kShownBeforeColumn = 60;

std::string location(const DiagnosticLocation& where) {
  if (!where.hasPosition()) return where.file;
  return where.file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
}

// counted(1, "error") gives "1 error"; counted(0, "warning") gives "0 warnings".
std::string counted(std::size_t count, std::string_view one) {
  return std::to_string(count) + " " + std::string(one) + (count == 1 ? "" : "s");
}

// The source line, and under it a caret at `column` (1-based, in code
// points); tabs before the column are kept so that the caret lines up. A
// long line is cut to a window around the column, "…" marking each cut.
void appendSourceLine(std::string& out, std::string_view line, std::size_t column,
                      const Paint& paint) {
  // In UTF-8, bytes of the form 10xxxxxx continue a code point, and every other byte starts one.
  // For "aé" (61 C3 A9), starts is {0, 1}.
  std::vector<std::size_t> starts;  // byte offset of each code point
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  const std::size_t count = starts.size();
  // Column 0 is treated like column 1.
  std::size_t caret = column > 0 ? column - 1 : 0;
  std::size_t first = 0;
  std::size_t end = count;
  // Example: 300 code points, column 201, so caret is 200, first is 140 and end is min(300, 300) =
  // 300. The line shows "…" and code points 140 to 299, with no trailing "…".
  if (count > kWidestSourceLine) {
    first = caret > kShownBeforeColumn ? caret - kShownBeforeColumn : 0;
    end = std::min(count, first + kWidestSourceLine);
  }
  // An index at or past the last code point maps to the end of the line, so a caret beyond the
  // line's end still works.
  const auto byteAt = [&](std::size_t index) {
    return index < count ? starts[index] : line.size();
  };
  std::string shown = first > 0 ? "…" : "";
  // The leading "…" is one code point wide, so one space under it keeps the caret aligned.
  const std::size_t lead = first > 0 ? 1 : 0;
  shown += line.substr(byteAt(first), byteAt(end) - byteAt(first));
  if (end < count) shown += "…";
  std::string marks(lead, ' ');
  // Past the end of the line only spaces are added; a tab in the source stays a tab so the caret
  // lands where the terminal shows the column.
  for (std::size_t i = first; i < caret; ++i) {
    marks += i < count && line[starts[i]] == '\t' ? '\t' : ' ';
  }
  out += shown;
  out += '\n';
  out += marks;
  out += paint("^", Tone::good);
  out += '\n';
}

// Without a position, line and column are written as null, so every entry carries the same keys.
void appendJsonLocation(std::string& out, const DiagnosticLocation& where) {
  out += "\"file\":";
  appendJsonString(out, where.file);
  if (where.hasPosition()) {
    out +=
        ",\"line\":" + std::to_string(where.line) + ",\"column\":" + std::to_string(where.column);
  } else {
    out += ",\"line\":null,\"column\":null";
  }
}

// A workflow command's message: "%", CR and LF escaped.
std::string escapedData(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // '%' must be escaped, or a later "%0A" in the output would be read back as a line break.
    if (c == '%') {
      escaped += "%25";
    } else if (c == '\r') {
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// A workflow command's property value: ":" and "," escaped too.
std::string escapedProperty(std::string_view text) {
  std::string escaped;
  // Runs on the already escaped text, so the '%' of "%3A" is not escaped again.
  for (const char c : escapedData(text)) {
    if (c == ':') {
      escaped += "%3A";
    } else if (c == ',') {
      escaped += "%2C";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// The lambda holds the terminal by reference, so the Paint must not outlive it.
Paint paintFor(const TerminalOutput& terminal, Stream stream) {
  return [&terminal, stream](std::string_view text, Tone tone) {
    return terminal.toned(text, tone, stream);
  };
}

std::string diagnosticsText(const std::vector<Diagnostic>& diagnostics, const Paint& paint) {
  std::string out;
  for (const Diagnostic& diagnostic : diagnostics) {
    const bool error = diagnostic.severity == Severity::error;
    out += location(diagnostic.where);
    out += ": ";
    out += paint(error ? "error:" : "warning:", error ? Tone::bad : Tone::note);
    out += ' ';
    out += diagnostic.message;
    out += '\n';
    if (diagnostic.where.hasPosition()) {
      appendSourceLine(out, diagnostic.sourceLine, diagnostic.where.column, paint);
    }
    for (const RelatedLocation& related : diagnostic.related) {
      out += location(related.where);
      out += ": ";
      out += paint("note:", Tone::dim);
      out += ' ';
      out += related.message;
      out += '\n';
    }
  }
  const DiagnosticCounts counts = countDiagnostics(diagnostics);
  // The count line is always written, "0 errors, 0 warnings" for an empty list, so the text always
  // ends with a line break.
  out += counted(counts.errors, "error") + ", " + counted(counts.warnings, "warning") + "\n";
  return out;
}

// The JSON is built by hand: a comma goes before every entry but the first, and the strings go
// through appendJsonString.
std::string diagnosticsJson(const std::vector<Diagnostic>& diagnostics) {
  std::string out = "{\"diagnostics\":[";
  bool first = true;
  for (const Diagnostic& diagnostic : diagnostics) {
    if (!first) out += ',';
    first = false;
    out += "{\"severity\":";
    out += diagnostic.severity == Severity::error ? "\"error\"," : "\"warning\",";
    appendJsonLocation(out, diagnostic.where);
    out += ",\"message\":";
    appendJsonString(out, diagnostic.message);
    out += ",\"related\":[";
    for (std::size_t i = 0; i < diagnostic.related.size(); ++i) {
      if (i > 0) out += ',';
      out += '{';
      appendJsonLocation(out, diagnostic.related[i].where);
      out += ",\"message\":";
      appendJsonString(out, diagnostic.related[i].message);
      out += '}';
    }
    out += "]}";
  }
  const DiagnosticCounts counts = countDiagnostics(diagnostics);
  out += "],\"errors\":" + std::to_string(counts.errors) +
         ",\"warnings\":" + std::to_string(counts.warnings) + "}\n";
  return out;
}

std::string diagnosticsGithub(const std::vector<Diagnostic>& diagnostics) {
  std::string out;
  for (const Diagnostic& diagnostic : diagnostics) {
    out += diagnostic.severity == Severity::error ? "::error file=" : "::warning file=";
    out += escapedProperty(diagnostic.where.file);
    if (diagnostic.where.hasPosition()) {
      out += ",line=" + std::to_string(diagnostic.where.line) +
             ",col=" + std::to_string(diagnostic.where.column);
    }
    std::string message = diagnostic.message;
    // A workflow command carries one location only, so related locations are folded into the
    // message as "(see file:line:column)".
    for (const RelatedLocation& related : diagnostic.related) {
      message += " (see " + location(related.where) + ")";
    }
    out += "::";
    out += escapedData(message);
    out += '\n';
  }
  return out;
}

}  // namespace kel::cli
