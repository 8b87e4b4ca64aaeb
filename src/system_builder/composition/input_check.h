// Every problem of an input folder at once, each where it is: `kel check`,
// and what `kel dev` shows after a failed build.
#pragma once

#include <filesystem>
#include <vector>

#include "base/folder_listing.h"
#include "diagnostics.h"

namespace kel {

// Reads every system of `input` as a build would (the same listings,
// decoding, composition and resource rules, the same errors) and returns
// every problem found, sorted by file and position:
//   - errors: every error that makes a build fail (the first decode error
//     of each file, however many files fail), and a base or legacy system
//     file that cannot be read or decoded (the build reports and skips it);
//   - warnings: a system that the build skips; a key repeated in one
//     object; two resource files that make the same package; two names in
//     one folder that differ only in letter case; a merge whose overlay
//     replaces a value of another kind; a file below a parts or resource
//     folder that looks like JSON but is ignored for its name.
// Writes nothing, prints nothing and keeps no state; reads on a work pool of
// its own, of `threads` threads (0: one per hardware thread). `scope` leaves
// out what a build's scope would (its target, when that lies inside `input`).
std::vector<Diagnostic> checkInput(const std::filesystem::path& input,
                                   const ListingScope& scope = {}, unsigned threads = 0);

}  // namespace kel
