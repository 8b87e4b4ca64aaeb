// Decodes arbitrary bytes as JSON; when that succeeds, merges the value with
// itself and with a fixed keyed document under keyed and plain member names,
// checks that merging in place gives the same value, and checks that the text
// forms round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "system_builder/composition/merge.h"
#include "system_builder/composition/merge_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kel::JsonValue value;
  try {
    value = kel::decodeJson(text, "fuzz.json");
  } catch (const kel::JsonDecodeError&) {
    return 0;
  }
  static const kel::JsonValue keyed =
      kel::decodeJson(R"([{"id": 1, "stats": [{"id": "a"}]}, {"id": "1", "v": null}])");
  for (std::string_view key : {"stats", "resources", "other"}) {
    kel::JsonValue merged = kel::_merge(value, value, key);
    kel::JsonValue inPlace = value;
    kel::_mergeInto(inPlace, value, key);
    if (kel::compactJson(inPlace) != kel::compactJson(merged)) std::abort();
    kel::_merge(keyed, value, key);
    kel::_merge(value, keyed, key);
    (void)kel::displayText(merged);
  }
  std::string pretty = kel::prettyJson(value);
  if (kel::prettyJson(kel::decodeJson(pretty)) != pretty) std::abort();
  std::string compact = kel::compactJson(value);
  if (kel::compactJson(kel::decodeJson(compact)) != compact) std::abort();
  return 0;
}
