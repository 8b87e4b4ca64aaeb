// The request fields through which a client asks to be told of a change
// instead of polling: "Prefer: wait=N" (RFC 7240) for a held request, and
// "Accept: text/event-stream" for an event stream.
#pragma once

#include <optional>
#include <string_view>

namespace kel {

// The longest and shortest wait that a held request gets, in seconds.
inline constexpr unsigned kLongestWait = 120;
inline constexpr unsigned kShortestWait = 1;

// The wait that a Prefer field asks for, clamped to the bounds above; nullopt
// when it asks none. Only the first "wait" preference counts, as RFC 7240
// says of a preference given more than once, and it must be delta-seconds
// (a quoted one too): "wait=10, respond-async" gives 10, "wait=0" 1,
// "wait=600" 120, "wait=soon" nothing.
std::optional<unsigned> preferredWaitSeconds(std::string_view prefer);

// Whether an Accept field names text/event-stream itself (any letter case,
// with parameters) and does not refuse it with q=0. Wildcards do not count:
// a browser that accepts "*/*" wants the page.
bool acceptsEventStream(std::string_view accept);

}  // namespace kel
