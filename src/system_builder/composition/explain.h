// Where every value of a composed system document comes from: the file, line
// and column that wrote each leaf, and every earlier value that the merge
// replaced at the same place. What `kel explain` prints.
#pragma once

#include "base/json.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "value_origins.h"

namespace kel {

struct Explanation {
  JsonValue document;  // an object: exactly what buildSystemFromParts composes
  ValueOrigins origins;
  std::vector<std::string> sources;  // SourcePosition::source names one of these
};

// Composes the system as buildSystemFromParts does, with the same console
// lines and errors, recording origins on the way.
Explanation explainSystem(const std::filesystem::path& systemSourceFolder);

// A value that a leaf, or a container the leaf comes first in, replaced.
struct EarlierValue {
  const ReplacedValue* replaced;
  std::string_view pointer;  // where it stood
};

// A string, number, boolean, null, empty array or empty object.
struct ExplainedLeaf {
  std::string_view pointer;
  const JsonValue* value;
  SourcePosition where;
  std::vector<EarlierValue> earlier;  // oldest first
};

// Calls `visit` for every leaf at or below the JSON Pointer `pointer` ("" is
// the whole document), in document order. False when it names no value.
bool forEachLeaf(const Explanation& explanation, std::string_view pointer,
                 const std::function<void(const ExplainedLeaf&)>& visit);

// "system/stats/physical.json:4:14", or "system/rules/" for a folder.
std::string locationText(const Explanation& explanation, SourcePosition where);

// Compact JSON, cut to 60 code points with "…" as the last of them.
std::string shortValueText(const JsonValue& value);

// One leaf as a member of `kel explain --json`'s array.
void appendLeafJson(std::string& out, const Explanation& explanation, const ExplainedLeaf& leaf);

}  // namespace kel
