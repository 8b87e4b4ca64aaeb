#include "cli/dev_diagnostics.h"

#include "base/folder_listing.h"
#include "cli/diagnostics_format.h"
#include "system_builder/composition/input_check.h"

#include <exception>
#include <string>
#include <vector>

namespace kel::cli {

void showInputDiagnostics(TerminalOutput& terminal, const std::filesystem::path& input,
                          const std::filesystem::path& target, unsigned threads) {
  std::vector<Diagnostic> diagnostics;
  try {
    diagnostics = checkInput(input, ListingScope::forBuild(input, target), threads);
  } catch (const std::exception&) {
    return;  // the build's own error line has said what there is to say
  }
  if (diagnostics.empty()) return;
  std::string text = diagnosticsText(diagnostics, paintFor(terminal, Stream::err));
  text.pop_back();  // the line break after the last line: line() adds its own
  terminal.line(text, Stream::err);
}

}  // namespace kel::cli
