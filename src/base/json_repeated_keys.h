// Keys that an object repeats. decodeJson keeps such a key's first place and
// its last value without a word; whoever wants to warn about it asks here.
#pragma once

#include "base/json.h"
#include "base/json_text_cursor.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel {

struct RepeatedKey {
  std::string key;
  TextPosition at;       // the later occurrence, whose value is kept
  TextPosition earlier;  // the occurrence before it in the same object
};

// decodeJson of `text`: the same value and the same errors. Every key that
// an object of the text repeats is appended to `repeated`, in the order the
// objects close. Positions are worked out only for a text that repeats a
// key, so a text without repeats costs little more than decodeJson.
JsonValue decodeJsonNotingRepeatedKeys(std::string_view text, std::string_view source,
                                       std::vector<RepeatedKey>& repeated);

// Follows the decoder (as a Marks listener of json_decoder.h) with a
// cursor of its own, and appends each repeated key with both positions. For
// a listener that follows the text already: it calls these at its own key(),
// beginObject(), member() and endObject().
class RepeatedKeyTracker {
 public:
  explicit RepeatedKeyTracker(std::vector<RepeatedKey>& repeated) : repeated_(repeated) {}

  void key(TextPosition at) { keys_.push_back(at); }
  void beginObject(std::size_t count);
  void member(std::size_t index, std::size_t slot, std::string_view key, bool repeatedKey);
  void endObject();

 private:
  std::vector<RepeatedKey>& repeated_;
  std::vector<TextPosition> keys_;  // of the objects still open, in text order
  // Of the object whose members are being told (one at a time: an object's
  // members arrive when it closes, after every object inside it).
  std::size_t firstKey_ = 0;
  std::vector<TextPosition> slots_;  // where each member's key last stood
};

}  // namespace kel
