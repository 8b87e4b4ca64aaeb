// How a check gathers its diagnostics: in the order it finds them, each with
// the file its source line is read from, then handed out sorted. Internal to
// the builder.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_repeated_keys.h"
#include "diagnostics.h"

namespace kel {

class DiagnosticList {
 public:
  // `sourceFile` is the file that `diagnostic.where` names, read again for
  // the source line when the location has a position.
  void add(Diagnostic diagnostic, std::filesystem::path sourceFile = {});

  // Sorted by file, then line and column (so the same input gives the same
  // list whatever order its folders list in), with the source lines filled in.
  std::vector<Diagnostic> finish() &&;

 private:
  struct Item {
    Diagnostic diagnostic;
    std::filesystem::path sourceFile;
  };
  std::vector<Item> items_;
};

// The error that `error` is, about `file` (shown as `shownFile`): a decode
// error at its line and column with its reason; anything else at the file,
// its message without the file's path in front where it has one.
Diagnostic failureDiagnostic(const std::exception& error, const std::filesystem::path& file,
                             std::string shownFile);

// A warning at `where` with one related location, or none when `note` is empty.
Diagnostic warningDiagnostic(DiagnosticLocation where, std::string message,
                             DiagnosticLocation related = {}, std::string note = {});

// The warning that a file (shown as `shownFile`) repeats a key.
Diagnostic repeatedKeyDiagnostic(const RepeatedKey& key, const std::string& shownFile);

// The input folder as diagnostics show it: as given, without trailing "/"
// (so the root folder shows as the empty text, and its entries as "/name").
std::string shownInputFolder(const std::filesystem::path& input);

}  // namespace kel
