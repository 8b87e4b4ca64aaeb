// Change times of resources: local date and time as ISO-8601 text.
#pragma once

#include <chrono>
#include <string>

namespace kel {

// "YYYY-MM-DDTHH:MM:SS.mmm" in local time, followed by three more digits of
// microseconds only when they are not all zero; no zone designator.
std::string localIsoTime(std::chrono::system_clock::time_point when);

// localIsoTime of the current moment.
std::string localIsoTimeNow();

}  // namespace kel
