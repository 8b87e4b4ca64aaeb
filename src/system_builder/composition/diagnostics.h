// The problems of an input folder, each with where it is: what `kel check`
// prints and `kel dev` shows after a failed build. Errors are what makes a
// build fail, and a base or legacy system file that the build skips because
// it cannot be read; warnings are pitfalls that a build passes over in
// silence (see checkInput, input_check.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel {

enum class Severity { error, warning };

// A file or folder as the author names it: the input folder as given
// (without a trailing "/"), "/", and the path below it with "/" separators;
// a folder ends in "/" where that tells it from a file. Line and column are
// 1-based, the column in code points; both 0 where there is no position (a
// whole file or a folder).
struct DiagnosticLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool hasPosition() const { return line != 0; }
};

// Another place that a diagnostic names, with what it is.
struct RelatedLocation {
  DiagnosticLocation where;
  std::string message;
};

struct Diagnostic {
  Severity severity = Severity::error;
  DiagnosticLocation where;
  std::string message;
  std::vector<RelatedLocation> related;
  // The line of the file that `where` points into, as it was read (without
  // its line break); empty when `where` has no position.
  std::string sourceLine;
};

struct DiagnosticCounts {
  std::size_t errors = 0;
  std::size_t warnings = 0;
};

DiagnosticCounts countDiagnostics(const std::vector<Diagnostic>& diagnostics);

}  // namespace kel
