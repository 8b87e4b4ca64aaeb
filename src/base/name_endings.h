// Tests on the ".json" endings of names. Each rule has its own letter-case
// behaviour, which the names and paths an author writes depend on, so they
// stand side by side here instead of being spelt out where they are used.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// The lower-cased text ends with ".json" (".kel.json" too). Tells the JSON
// files of a parts tree (tested on the name) and resource files (tested on
// the path).
bool endsWithJsonInAnyCase(std::string_view text);

// A JSON file's name without its ending, as part keys need it: the last 9
// characters go when the lower-cased name ends with ".kel.json", otherwise
// the last 5. What remains keeps its letter case ("Spells.KEL.json" gives
// "Spells").
std::string withoutJsonEndingInAnyCase(std::string_view fileName);

// The name without ".kel.json", else without ".json", letter case counting;
// the whole name when it has neither ("GOBLIN.JSON" stays as it is).
std::string withoutJsonEndingInExactCase(std::string_view fileName);

// The text ends with ".json" exactly as written, as content types compare.
bool endsWithJsonInExactCase(std::string_view text);

}  // namespace kel
