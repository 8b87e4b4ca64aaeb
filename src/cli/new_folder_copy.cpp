/*
 * Copies a folder tree into a new or empty folder, doing every file operation through
 * currentFileSystem(). Folders are held as open descriptors and their entries are opened relative
 * to them, so each level of the walk names only one path segment. copyEntries walks the tree in
 * name order, and copyFile streams each regular file. copyIntoNewFolder picks one of two ways to
 * make the result appear whole. An existing empty folder is filled in place and emptied again if
 * the copy fails. A missing one is built under a hidden staging name beside it and then renamed
 * into place.
 */
#include "cli/new_folder_copy.h"

#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "base/path_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kel::cli {
namespace {

namespace fs = std::filesystem;

// The default errno is read when the call is made, so it is the code of the call that just failed;
// callers pass a code of their own when errno says nothing.
[[noreturn]] void fault(const std::string& what, const fs::path& path, int error = errno) {
  throw std::runtime_error("cannot " + what + " " + utf8Path(path) + ": " + std::strerror(error));
}

// `at` is an open folder or AT_FDCWD, and `shown` is the path the message names. O_DIRECTORY makes
// the open fail on anything but a folder.
FileDescriptor openFolder(int at, const fs::path& name, const fs::path& shown) {
  FileDescriptor folder(currentFileSystem().open(at, name.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder) fault("open", shown);
  return folder;
}

void copyFile(int fromFolder, int toFolder, const std::string& name, const fs::path& from,
              const fs::path& to) {
  FileSystem& files = currentFileSystem();
  const FileDescriptor source(files.open(fromFolder, name.c_str(), O_RDONLY));
  if (!source) fault("read", from);
  // O_EXCL makes the create fail if the name already exists, so the copy never overwrites a file.
  const FileDescriptor copy(files.open(toFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!copy) fault("create", to);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = files.read(source.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fault("read", from);
    if (got == 0) return;
    // A write may take fewer bytes than asked. For example, with got = 65536 and a first write of
    // 40000, done becomes 40000 and the next write asks for 25536.
    for (ssize_t done = 0; done < got;) {
      const ssize_t written =
          files.write(copy.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so EIO is reported in its place.
      if (written <= 0) fault("write", to, written < 0 ? errno : EIO);
      done += written;
    }
  }
}

// Everything below the open folder `fromFolder` into the open, empty folder
// `toFolder`, in name order.
void copyEntries(int fromFolder, int toFolder, const fs::path& from, const fs::path& to) {
  FileSystem& files = currentFileSystem();
  std::vector<std::string> names;
  if (files.names(fromFolder, names) != 0) fault("list", from);
  // Sorting makes the copy order, and so which failure is met first, the same on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct ::stat info {};
    if (files.stat(fromFolder, name.c_str(), info) != 0) fault("look at", from / name);
    // Entries that are neither folders nor regular files match neither branch and are skipped.
    if (S_ISDIR(info.st_mode)) {
      if (files.makeFolder(toFolder, name.c_str(), 0777) != 0) fault("create", to / name);
      // Both folders stay open through the recursive call, so each level of depth holds two more
      // descriptors.
      const FileDescriptor source = openFolder(fromFolder, name, from / name);
      const FileDescriptor copy = openFolder(toFolder, name, to / name);
      copyEntries(source.get(), copy.get(), from / name, to / name);
    } else if (S_ISREG(info.st_mode)) {
      copyFile(fromFolder, toFolder, name, from / name, to / name);
    }
  }
}

void copyAll(const fs::path& from, const fs::path& to) {
  const FileDescriptor source = openFolder(AT_FDCWD, from, from);
  const FileDescriptor copy = openFolder(AT_FDCWD, to, to);
  copyEntries(source.get(), copy.get(), from, to);
}

// Whether `to` is missing; throws when it is something other than an empty
// folder.
bool isMissing(const fs::path& to) {
  FileSystem& files = currentFileSystem();
  struct ::stat info {};
  // Only ENOENT means missing; any other stat failure is thrown.
  if (files.stat(AT_FDCWD, to.c_str(), info) != 0) {
    if (errno == ENOENT) return true;
    fault("look at", to);
  }
  if (!S_ISDIR(info.st_mode))
    throw std::runtime_error(utf8Path(to) + " exists and is not a folder");
  const FileDescriptor folder = openFolder(AT_FDCWD, to, to);
  std::vector<std::string> names;
  if (files.names(folder.get(), names) != 0) fault("list", to);
  if (!names.empty()) throw std::runtime_error(utf8Path(to) + " exists and is not empty");
  return false;
}

}  // namespace

void copyIntoNewFolder(const fs::path& from, const fs::path& given) {
  // Stripping trailing separators gives the parent and name their usual meaning: "a/b/" becomes
  // "a/b", with parent "a", where parent_path() of "a/b/" would be "a/b" itself.
  const fs::path to = withoutTrailingSeparators(given);
  if (!isMissing(to)) {
    try {
      copyAll(from, to);
    } catch (...) {
      std::error_code ignored;
      // Removes each entry made inside the folder, leaving it empty as it was found. Errors are
      // ignored so that the first exception is the one rethrown.
      for (const auto& entry : fs::directory_iterator(to, ignored)) fs::remove_all(entry, ignored);
      throw;
    }
    return;
  }
  // A bare name such as "demo" has no parent path, so the working folder "." is used.
  const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
  if (makeFolders(parent) != 0) fault("create", parent);
  // For "games/demo" and process 4321 this is "games/.demo.kel-new-4321". It sits in the same
  // parent, so the rename only changes the name within one folder.
  const fs::path staging =
      parent / ("." + fileNameOf(to) + ".kel-new-" + std::to_string(::getpid()));
  FileSystem& files = currentFileSystem();
  if (files.makeFolder(AT_FDCWD, staging.c_str(), 0777) != 0) fault("create", staging);
  try {
    copyAll(from, staging);
    // The rename is the step that makes `to` appear, already holding all its content.
    if (files.rename(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str()) != 0) fault("create", to);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
}

}  // namespace kel::cli
