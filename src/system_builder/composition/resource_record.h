// How one resource file becomes its catalogue entry and package name.
#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"

namespace kel {

struct ResourceRecord {
  JsonObject entry;         // "id", "name", "path", "updated_at", in this order
  std::string packageName;  // the package is resources/<packageName>.kel (storablePackageName)
};

// The catalogue entry of one decoded resource file. A missing change time is
// the local time of this call. Throws when `document` is not an object.
ResourceRecord describeResource(const JsonValue& document, const std::filesystem::path& file);

}  // namespace kel
