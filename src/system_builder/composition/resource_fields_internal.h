// The steps by which one resource file becomes its catalogue entry and
// package name (resource_record.h), open to its tests.
#pragma once

#include "base/json.h"
#include "resource_record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// The file's name without ".kel.json", else without ".json"; the whole name
// when it has neither. Letter case counts: "GOBLIN.JSON" stays as it is.
std::string _stem(const std::filesystem::path& file);

// The stat that `stats` holds for `key`: the member `key` of an object, or the
// first object element of an array whose "id" has `key` as display text.
// nullptr when there is none; a stat holding null counts as none.
const JsonValue* statNode(const JsonValue& stats, std::string_view key);

// Display text of the stat for `key`: of its "value" when the stat is an
// object with a non-null "value", else of the stat itself.
std::optional<std::string> statString(const JsonValue& stats, std::string_view key);

// The package name: snake-cased type and name joined by "_", then "_" and the
// snake-cased source when the source is not empty; no doubled, leading or
// trailing "_".
std::string buildFileName(std::string_view resourceType, std::string_view name,
                          std::string_view source);

}  // namespace kel
