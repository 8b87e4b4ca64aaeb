// Deep merge of JSON values, used wherever two parts meet under one key.
#pragma once

#include "base/json.h"

#include <string_view>

namespace kel {

// Merges `overlay` over `base` (either may be null, standing for absent too).
// Objects merge member by member, arrays concatenate or merge by id, anything
// else: the overlay wins. Pure: neither input is modified.
JsonValue _merge(const JsonValue& base, const JsonValue& overlay, std::string_view key);

}  // namespace kel
