// The steps behind _merge, for the builder's own use and its tests.
#pragma once

#include "base/json.h"

#include <string_view>

namespace kel {

// Array merge: keyed by id when the arrays look keyed, else concatenation.
// Pure: neither input is modified.
JsonArray _mergeArrays(const JsonArray& base, const JsonArray& overlay, std::string_view key);

// _merge that changes `base` into the result instead of building a new value:
// only what `overlay` adds is copied, so folding many values into one costs
// time and memory in proportion to what is folded in. `overlay` must not be
// part of `base`.
void _mergeInto(JsonValue& base, const JsonValue& overlay, std::string_view key);

}  // namespace kel
