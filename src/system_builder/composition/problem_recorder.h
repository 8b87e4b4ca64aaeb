// What `kel check` composes a system with: the origins of OriginRecorder,
// and every problem met on the way, located. A part or index file, or a
// folder, that fails is noted and the composition goes on without it, so
// one failure hides no other. Internal to the builder.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic_list.h"
#include "origin_recorder.h"

namespace kel {

class ProblemRecorder : public OriginRecorder, private MergeSite::Listener {
 public:
  // `shownAs` is how diagnostics name the system source folder.
  ProblemRecorder(const std::filesystem::path& systemSourceFolder, std::string shownAs,
                  DiagnosticList& out);

  // The hooks of NoRecorder (compose_internal.h) that differ from
  // OriginRecorder's.
  JsonValue decode(std::string_view text, const std::filesystem::path& file, ValueOrigins& origins);
  MergeSite mergingIn(SourcePosition folder) { return MergeSite(folder, this); }
  template <class Step>
  auto tolerate(const std::filesystem::path& path, Step&& step) -> decltype(step()) {
    try {
      return step();
    } catch (const std::exception& error) {
      failed(path, error);
      return {};
    }
  }
  void failed(const std::filesystem::path& path, const std::exception& error);
  void listed(const std::filesystem::path& folder, const std::vector<ListedEntry>& entries);
  void nothingToCompose() { nothingToCompose_ = true; }

  // How many errors were noted.
  std::size_t errors() const { return errors_; }
  // The system had no parts folder and no legacy system file.
  bool composedNothing() const { return nothingToCompose_; }
  // `path` (in the system source folder) as diagnostics show it.
  std::string shown(const std::filesystem::path& path) const;

 private:
  void overlayWon(const JsonValue& replaced, SourcePosition replacedAt, const JsonValue& overlay,
                  SourcePosition overlayAt) override;
  DiagnosticLocation locate(SourcePosition where) const;
  std::filesystem::path fileOf(SourcePosition where) const;

  std::filesystem::path root_;
  std::string shownAs_;
  DiagnosticList& out_;
  std::size_t errors_ = 0;
  bool nothingToCompose_ = false;
};

}  // namespace kel
