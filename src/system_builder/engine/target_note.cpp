/*
 * Reads and writes a state's target note: a fixed first line, then NUL-ended fields, the first an
 * absolute target path and the rest temporary tags. When reading, anything malformed, oversized,
 * not a regular file or shortened while read counts as no note; only I/O errors throw. Writing
 * keeps the newest tags and replaces the file through AtomicFile.
 */
#include "target_note.h"

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;
namespace {

// The note's text: this first line, then the target and each tag, each
// ended by a NUL (a path may hold any other byte).
constexpr std::string_view kFirstLine = "kel target note 1\n";
// Anything larger is not a note, which also bounds the buffer that reading allocates.
constexpr std::size_t kLargestNote = 64 * 1024;

[[noreturn]] void throwReadError() {
  throw std::system_error(errno, std::generic_category(), "cannot read the target note");
}

std::optional<TargetNote> parse(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    // A last field with no NUL means the text was cut short, so the whole note is rejected.
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // A note with no target, or with a relative one, is rejected.
  if (fields.empty() || !fields[0].starts_with('/')) return std::nullopt;
  TargetNote note;
  note.target = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (!isTemporaryTag(fields[i])) return std::nullopt;
    note.temporaryTags.emplace_back(fields[i]);
  }
  return note;
}

}  // namespace

std::optional<TargetNote> readTargetNote(const fs::path& stateFolder) {
  FileSystem& files = currentFileSystem();
  const fs::path file = stateFolder / kTargetNoteName;
  const FileDescriptor fd(files.open(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd) {
    // O_NONBLOCK lets the open return at once even for a FIFO, which the S_ISREG check then turns
    // away.
    if (errno == ENOENT || errno == ENXIO) return std::nullopt;
    throwReadError();
  }
  struct ::stat info {};
  if (files.stat(fd.get(), "", info, AT_EMPTY_PATH) != 0) throwReadError();
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kLargestNote)
    return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    // Each read starts at offset filled, so a retry after a short read continues where the last
    // one ended.
    const ssize_t n = files.read(fd.get(), text.data() + filled, text.size() - filled,
                                 static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwReadError();
    if (n == 0) return std::nullopt;  // cut short while it was read
    filled += static_cast<std::size_t>(n);
  }
  return parse(text);
}

void writeTargetNote(const fs::path& stateFolder, const TargetNote& note) {
  std::string text(kFirstLine);
  text.append(note.target).push_back('\0');
  // Only the newest kMostTemporaryTags are written: with 70 tags, first is 6, and tags 6 to 69
  // remain.
  const std::size_t first = note.temporaryTags.size() > kMostTemporaryTags
                                ? note.temporaryTags.size() - kMostTemporaryTags
                                : 0;
  for (std::size_t i = first; i < note.temporaryTags.size(); ++i)
    text.append(note.temporaryTags[i]).push_back('\0');
  AtomicFile out(stateFolder / kTargetNoteName);
  out.append(text);
  out.commit();
}

}  // namespace kel
