// The word joining of resource ids and package names.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// "Fire Ball" gives "fire_ball", "magicMissile" gives "magic_missile",
// "NPCName" gives "n_p_c_name".
std::string toSnakeCase(std::string_view text);

// Every run of "_" becomes one "_"; "_" is trimmed from both ends.
std::string collapseUnderscores(std::string_view text);

}  // namespace kel
