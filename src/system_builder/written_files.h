// Files a build has just written, kept by path, so that a later step (the
// folder archive) takes their bytes from memory instead of reading them back.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace kel {

using WrittenFiles = std::unordered_map<std::string, std::shared_ptr<const std::string>>;

}  // namespace kel
