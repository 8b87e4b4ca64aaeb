// Emptying the dev output folder ("Clear Output") as a build-like action: it
// holds the folder's build lock, so it never runs beside a build into the
// folder, in this process or another, and it stops at once when asked, as a
// build does. Without a window: the window only asks and reports.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace kel {

enum class ClearOutcome { cleared, cancelled };

// Takes the build lock of `folder`, waiting while a build holds it (after
// one `notice`), then deletes every entry directly inside it, one after
// another in the order the file system lists them, each completely: a folder
// with everything below it, a link as the link itself. `folder` remains.
//
// Once `stop` is requested, the wait for the lock ends, or the deleting ends
// before its next file: cancelled, with the folder partly cleared (an entry
// may be partly emptied). The first failure is thrown as a
// std::filesystem::filesystem_error naming what could not be listed or deleted: the
// entries before it are gone, it and the ones after it remain.
ClearOutcome clearOutputFolder(const std::filesystem::path& folder, std::stop_token stop,
                               const std::function<void(const std::string&)>& notice);

}  // namespace kel
