// What a request is answered with: a file, a directory listing or not-found.
// The method, headers, body and query of a request do not matter.
#pragma once

#include "base/file_descriptor.h"
#include "local_server/file_version_internal.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct RequestAnswer {
  int status = 404;
  std::string_view contentType;
  std::string body;     // the listing or the not-found text; empty for a file
  FileDescriptor file;  // set for a file answer: open, positioned nowhere in particular
  FileVersion version;  // of the file answered, as it was opened
};

// `target` is the request target as it arrived ("/a/b%20c?x=1").
RequestAnswer answerRequest(std::string_view rootPath, std::string_view target);

}  // namespace kel
