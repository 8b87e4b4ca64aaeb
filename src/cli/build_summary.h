// The texts `kel dev` and `kel build` show for a build: the one line after it
// and the live progress status while it runs.
#pragma once

#include "system_builder/engine/build.h"

#include <chrono>
#include <string>

namespace kel::cli {

// What changed and what was rebuilt, and how long it took, for example
// "rebuilt in 84 ms — changed: 1 resource, 1 part file — rebuilt: 1 system,
// 1 resource package, 3 files". A build without state says "built in".
std::string buildSummary(const BuildReport& report, std::chrono::milliseconds elapsed);

// "building ember-realms (1/2): 120 of 400 resources".
std::string progressText(const BuildProgress& progress);

// The local time of day, "14:03:27".
std::string timeOfDay();

}  // namespace kel::cli
