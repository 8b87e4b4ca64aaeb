#include "local_server/request_parser_internal.h"

#include <algorithm>

namespace kel {

bool namesAnotherHttpVersion(std::string_view head) {
  const auto line = head.substr(0, head.find("\r\n"));
  if (std::count(line.begin(), line.end(), ' ') != 2) return false;  // method target version
  const auto version = line.substr(line.rfind(' ') + 1);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const bool wellFormed = version.size() == 8 && version.starts_with("HTTP/") &&
                          isDigit(version[5]) && version[6] == '.' && isDigit(version[7]);
  return wellFormed && version != "HTTP/1.0" && version != "HTTP/1.1";
}

}  // namespace kel
