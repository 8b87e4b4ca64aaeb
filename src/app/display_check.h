// Whether the window can be shown at all: on Linux and the BSDs the toolkit
// needs a display server, and without one it aborts before main can answer.
#pragma once

#include <string>

namespace kel {

// Nothing when a window can be tried; otherwise the one line to print.
std::string missingDisplayMessage();

}  // namespace kel
