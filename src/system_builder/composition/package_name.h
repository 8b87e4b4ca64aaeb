// The file name of a resource package, as the file system can store it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// The package name that resources/<name>.kel is written under and that the
// catalogue's "path" names. `packageName` (from buildFileName) is kept as it
// is unless the file system could not store it as written:
//   - NUL and "/" become "_" like other separators (runs of "_" collapse and
//     "_" is trimmed from both ends again), and bytes that are not UTF-8
//     become U+FFFD, as in every other name that enters a document;
//   - a name of up to 251 bytes (NAME_MAX, 255, less ".kel") is kept whole,
//     whatever the target's file system would take; a longer one, which no
//     Linux file system can store, is cut at a character boundary and given
//     "-" and 16 hex digits of a hash of the whole name, 251 bytes in all. A
//     package name never holds "-" otherwise (toSnakeCase turns it into "_"),
//     so a cut name meets no other name unless two long names share their
//     hash.
std::string storablePackageName(std::string_view packageName);

// The longest package name kept whole: NAME_MAX less ".kel".
constexpr std::size_t kLongestPackageName = 251;

// True when storablePackageName keeps `name` as it is: so resources/<name>.kel
// names one file inside the resources folder.
bool isStorablePackageName(std::string_view name);

}  // namespace kel
