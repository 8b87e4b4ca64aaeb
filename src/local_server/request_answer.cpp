#include "local_server/request_answer_internal.h"

#include "base/unicode_text.h"
#include "local_server/content_type_internal.h"
#include "local_server/directory_listing_internal.h"
#include "local_server/request_target_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace kel {
namespace {

// The target path as the not-found text shows it: valid UTF-8 for its
// charset=utf-8, and no control character (a NUL, a line break or an escape
// from the request) that could end or disguise the text where it is shown.
std::string shownPath(std::string_view path) {
  std::string shown = toValidUtf8ByMaximalSubparts(path);
  std::string out;
  out.reserve(shown.size());
  for (const char c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out += c;
    }
  }
  return out;
}

RequestAnswer notFound(std::string_view targetPath) {
  RequestAnswer answer;
  answer.status = 404;
  answer.contentType = kTextContentType;
  answer.body = "File not found: " + shownPath(targetPath);
  return answer;
}

}  // namespace

RequestAnswer answerRequest(std::string_view rootPath, std::string_view target) {
  const auto requestPath = requestPathOf(target);
  const auto targetPath = targetPathOf(rootPath, requestPath);
  if (!targetPath.confined) return notFound(targetPath.path);

  // Open first and ask the descriptor what it is: one path lookup per request,
  // and no window between the test and the open. O_NONBLOCK: opening a FIFO
  // must not block the I/O thread. Links are followed, as in listings.
  FileDescriptor file(::open(targetPath.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) {
    auto answer = notFound(targetPath.path);
    answer.mayAppear = true;
    return answer;
  }

  if (S_ISREG(status.st_mode)) {
    RequestAnswer answer;
    answer.status = 200;
    answer.contentType = _getContentType(targetPath.path);
    answer.file = std::move(file);
    answer.version = fileVersionOf(status);
    return answer;
  }
  if (S_ISDIR(status.st_mode)) {
    file.reset();
    try {
      RequestAnswer answer;
      answer.status = 200;
      answer.contentType = kHtmlContentType;
      answer.listing = true;
      answer.body = directoryListingHtml(requestPath, listServedFolder(targetPath.path));
      return answer;
    } catch (const std::filesystem::filesystem_error&) {
      // Unreadable (no permission) or removed meanwhile by a clearing.
    }
  }
  auto answer = notFound(targetPath.path);
  answer.mayAppear = true;  // a FIFO or socket may yet be replaced by a file
  return answer;
}

}  // namespace kel
