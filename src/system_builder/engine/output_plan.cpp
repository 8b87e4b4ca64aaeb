/*
 * Decides from the previous build's record and the file's current identity whether an output is
 * kept, compared or written, and names why it is written.
 */
#include "output_plan.h"

#include "build.h"

namespace kel {

OutputAction planOutput(const OutputMemory* known, const std::optional<FileIdentity>& current,
                        const ContentDigest& contentHash) {
  if (!current) return OutputAction::write;
  // With no record, or an identity that differs from it, the file's bytes cannot be vouched for,
  // so they must be compared.
  if (known == nullptr || *current != known->identity) return OutputAction::compare;
  return known->contentHash == contentHash ? OutputAction::keep : OutputAction::write;
}

std::string_view outputReason(const OutputMemory* known, const std::optional<FileIdentity>& current,
                              bool anyPrevious) {
  if (known == nullptr) {
    if (!anyPrevious) return output_reason::noPreviousBuild;
    return current ? output_reason::contentChanged : output_reason::newOutput;
  }
  if (!current) return output_reason::outputMissing;
  if (*current != known->identity) return output_reason::outputChangedOnDisk;
  return output_reason::contentChanged;
}

}  // namespace kel
