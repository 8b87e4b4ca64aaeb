// Where authors list their hosted content-pack repositories so that players
// can find them. The release reminder names this site's host and opens it.
#pragma once

namespace kel {

inline constexpr char kCommunityRepositoryDirectoryUrl[] = "https://repositories.quillory.app/";

}  // namespace kel
