// A general error raised by the system itself (not by the operating system or
// a library). The screen shows it as "Exception: " followed by its message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace kel {

class GeneralError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of an error as the build log shows it.
inline std::string errorText(const std::exception& error) {
  if (dynamic_cast<const GeneralError*>(&error) != nullptr) {
    return std::string("Exception: ") + error.what();
  }
  return error.what();
}

}  // namespace kel
