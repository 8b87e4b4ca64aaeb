/*
 * Decodes a JSON text while noting repeated object keys, at most twice. The first pass uses
 * RepeatCount, which only counts shadowed values. Only when that count is non-zero does a second
 * pass run with KeyPositions. KeyPositions steps a JsonTextCursor through the text in step with
 * the decoder's calls and feeds key positions to RepeatedKeyTracker. For each closing object the
 * tracker gets beginObject, then one member per value in order, then endObject.
 */
#include "base/json_repeated_keys.h"

#include "base/json_decoder.h"

namespace kel {
namespace {

// Only whether any key repeats: no positions.
struct RepeatCount {
  static constexpr bool kEnabled = true;
  void open() {}
  void key() {}
  void scalar() {}
  void closeArray(std::size_t) {}
  void beginObject(std::size_t) {}
  void member(std::size_t, std::size_t, std::string_view, JsonValue* shadowed) {
    // The decoder passes a non-null pointer only when the key was already in the object.
    if (shadowed != nullptr) ++count;
  }
  void endObject() {}
  std::size_t count = 0;
};

class KeyPositions {
 public:
  static constexpr bool kEnabled = true;

  KeyPositions(std::string_view text, std::vector<RepeatedKey>& repeated)
      : cursor_(text), tracker_(repeated) {}

  void open() { cursor_.open(); }
  void key() { tracker_.key(cursor_.token()); }
  // The position is unused, but the cursor must still step over every token so that later key
  // positions stay right.
  void scalar() { cursor_.token(); }
  void closeArray(std::size_t) { cursor_.close(); }
  void beginObject(std::size_t count) { tracker_.beginObject(count); }
  void member(std::size_t index, std::size_t slot, std::string_view key, JsonValue* shadowed) {
    tracker_.member(index, slot, key, shadowed != nullptr);
  }
  void endObject() {
    tracker_.endObject();
    cursor_.close();
  }

 private:
  JsonTextCursor cursor_;
  RepeatedKeyTracker tracker_;
};

}  // namespace

void RepeatedKeyTracker::beginObject(std::size_t count) {
  // Inner objects have already closed and trimmed their keys, so this object's keys are the last
  // `count` entries. For example, with keys_ = [a, b, c] and an inner object holding only c, count
  // 1 gives firstKey_ 2.
  firstKey_ = keys_.size() - count;
  slots_.clear();
}

void RepeatedKeyTracker::member(std::size_t index, std::size_t slot, std::string_view key,
                                bool repeatedKey) {
  const TextPosition at = keys_[firstKey_ + index];
  if (!repeatedKey) {
    slots_.push_back(at);
    return;
  }
  // A new key is pushed to slots_ at the same index the object gives it, so slots_[slot] is its
  // latest position. Updating it makes a third repeat point back to the second.
  repeated_.push_back({std::string(key), at, slots_[slot]});
  slots_[slot] = at;
}

void RepeatedKeyTracker::endObject() {
  keys_.resize(firstKey_);
}

JsonValue decodeJsonNotingRepeatedKeys(std::string_view text, std::string_view source,
                                       std::vector<RepeatedKey>& repeated) {
  RepeatCount count;
  JsonValue value = _decodeJsonMarked(text, source, count);
  // A text with no repeats returns the first pass's value without computing any positions.
  if (count.count == 0) return value;
  KeyPositions positions(text, repeated);
  return _decodeJsonMarked(text, source, positions);
}

}  // namespace kel
