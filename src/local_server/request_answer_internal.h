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
  std::string body;      // the listing or the not-found text; empty for a file
  FileDescriptor file;   // set for a file answer: open, positioned nowhere in particular
  FileVersion version;   // of the file answered, as it was opened
  bool listing = false;  // a folder's listing
  // Not found, at a path inside the served folder where a file could still
  // appear (a request that the confinement rule rejects never gets one).
  bool mayAppear = false;
};

// `target` is the request target as it arrived ("/a/b%20c?x=1").
RequestAnswer answerRequest(std::string_view rootPath, std::string_view target);

}  // namespace kel
