// Reading the fields through which a client asks to wait for a change.
#include "local_server/push_fields_internal.h"
#include "local_server/request_parser_internal.h"

#include <gtest/gtest.h>

#include <optional>

namespace kel {
namespace {

// Per the cases, the name is case-insensitive, spaces around = are allowed and the value may be
// quoted. 0 is raised to 1, and anything above 120, even an overflowing number, becomes 120. Only
// the first wait counts, so an invalid first value gives nullopt even when a later one is valid.
TEST(PreferredWait, ReadsTheFirstWaitPreferenceClampedToItsBounds) {
  struct Case {
    const char* field;
    std::optional<unsigned> seconds;
  };
  const Case cases[] = {
      {"wait=10", 10},
      {"WAIT=10", 10},
      {"wait = 10", 10},
      {"wait=\"15\"", 15},
      {"respond-async, wait=10", 10},
      {"wait=10;foo=bar, respond-async", 10},
      {"handling=lenient, foo=\"a, wait=5\", wait=7", 7},  // a comma inside quotes
      {"wait=0", 1},
      {"wait=1", 1},
      {"wait=120", 120},
      {"wait=121", 120},
      {"wait=99999999999999999999999", 120},
      {"wait=10, wait=20", 10},  // only the first counts
      {"wait=soon, wait=20", std::nullopt},
      {"wait=-5", std::nullopt},
      {"wait=1.5", std::nullopt},
      {"wait=", std::nullopt},
      {"wait", std::nullopt},
      {"waiting=10", std::nullopt},
      {"respond-async", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferredWaitSeconds(c.field), c.seconds) << c.field;
  }
}

// Per the cases, only the exact type, case-insensitive and with parameters, is accepted. q=0 in
// any written form refuses it, but a later entry without q=0 accepts it again. Wildcards never
// count.
TEST(AcceptsEventStream, OnlyTheTypeItselfAndNotRefused) {
  struct Case {
    const char* field;
    bool accepted;
  };
  const Case cases[] = {
      {"text/event-stream", true},
      {"Text/Event-Stream", true},
      {"text/html, text/event-stream;q=0.5", true},
      {"text/event-stream; charset=utf-8", true},
      {"text/event-stream;q=0.001", true},
      {"text/event-stream;q=0", false},
      {"text/event-stream; q=0.000", false},
      {"text/event-stream;q=0, text/event-stream", true},
      {"*/*", false},
      {"text/*", false},
      {"text/html", false},
      {"text/event-streams", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptsEventStream(c.field), c.accepted) << c.field;
  }
}

// Per the cases, chunked must come last, appear once and carry no parameters. Empty list members
// and spaces are skipped.
TEST(TransferCodings, OnlyAFinalChunkedNamedOnceFramesABody) {
  struct Case {
    const char* codings;
    bool framed;
  };
  const Case cases[] = {
      {"chunked", true},
      {"Chunked", true},
      {"gzip, chunked", true},
      {"gzip,chunked", true},
      {" gzip , , chunked ", true},
      {"gzip", false},
      {"identity", false},
      {"chunked, identity", false},
      {"chunked, chunked", false},
      {"chunked;x=1", false},
      {"", false},
      {", ,", false},
      {"chunked, gzip, chunked", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transferCodingsEndInChunked(c.codings), c.framed) << c.codings;
  }
}

}  // namespace
}  // namespace kel
