/*
 * Decides, for one output file, whether to write it, keep it, or compare it first.
 */
#include "output_plan.h"

namespace kel {

OutputAction planOutput(const OutputMemory* known, const std::optional<FileIdentity>& current,
                        const ContentDigest& contentHash) {
  if (!current) return OutputAction::write;
  // Without a record, or when the file on disk changed, the hash alone is not trusted.
  if (known == nullptr || *current != known->identity) return OutputAction::compare;
  return known->contentHash == contentHash ? OutputAction::keep : OutputAction::write;
}

}  // namespace kel
