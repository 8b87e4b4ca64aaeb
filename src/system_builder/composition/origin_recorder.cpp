/*
 * Decodes JSON text into a value together with a ValueOrigins tree of source positions, and
 * registers every file and folder that gives a value in a list of source names indexed by
 * SourcePosition::source. PositionMarks receives the decoder's callbacks in document order: each
 * open bracket or scalar pushes an entry, and each close folds the last `count` nodes into one
 * array or object node. After a successful decode exactly one node, the document's, is left on the
 * stack. Repeated keys go to an optional tracker as the decoder meets them.
 */
#include "origin_recorder.h"

#include "base/json_decoder.h"

#include <optional>
#include <utility>

#include "base/json_text_cursor.h"
#include "base/unicode_text.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// Follows the decoder through the text with a cursor and builds each
// value's origins beside the value itself; with a tracker, it also notes
// every repeated key.
class PositionMarks {
 public:
  static constexpr bool kEnabled = true;

  PositionMarks(std::string_view text, std::uint32_t source, RepeatedKeyTracker* repeats)
      : cursor_(text), source_(source), repeats_(repeats) {}

  // The bracket's place waits on opened_ until its close, because a container's node is built only
  // once all its children are complete.
  void open() { opened_.push_back(at(cursor_.open())); }
  void key() {
    // A key's position is not stored in any origins; it only reaches the tracker.
    TextPosition at = cursor_.token();
    if (repeats_ != nullptr) repeats_->key(at);
  }
  void scalar() { nodes_.emplace_back(at(cursor_.token())); }
  void closeArray(std::size_t count) {
    ValueOrigins array(opened_.back());
    opened_.pop_back();
    array.children.reserve(count);
    // The last `count` nodes are the array's elements, in order; they move into the array node and
    // the array takes their place, so [a, x, y] with count 2 becomes [a, [x, y]].
    auto first = nodes_.end() - static_cast<std::ptrdiff_t>(count);
    std::move(first, nodes_.end(), std::back_inserter(array.children));
    nodes_.erase(first, nodes_.end());
    nodes_.push_back(std::move(array));
    cursor_.close();
  }
  void beginObject(std::size_t count) {
    object_ = ValueOrigins(opened_.back());
    opened_.pop_back();
    object_.children.reserve(count);
    // Member nodes stay on nodes_ until endObject; firstMember_ is where they start, so
    // member(index) finds its node at firstMember_ + index.
    firstMember_ = nodes_.size() - count;
    if (repeats_ != nullptr) repeats_->beginObject(count);
  }
  // A repeated key keeps its first place and takes the later value, which
  // replaced the earlier one.
  void member(std::size_t index, std::size_t slot, std::string_view key, JsonValue* shadowed) {
    if (repeats_ != nullptr) repeats_->member(index, slot, key, shadowed != nullptr);
    ValueOrigins& node = nodes_[firstMember_ + index];
    if (shadowed == nullptr) {
      object_.children.push_back(std::move(node));
      return;
    }
    // `slot` is the first occurrence's place among the object's children: that entry learns of the
    // replacement of the shadowed value, then takes the later value's children.
    ValueOrigins& earlier = object_.children[slot];
    earlier.replacedBy(*shadowed, node);
    earlier.children = std::move(node.children);
  }
  void endObject() {
    if (repeats_ != nullptr) repeats_->endObject();
    // Drops every member node at once, including those already moved from, and the object node
    // takes their place.
    nodes_.resize(firstMember_);
    nodes_.push_back(std::move(object_));
    cursor_.close();
  }

  // Meaningful only after decoding has finished, when the top node is the whole document's.
  ValueOrigins take() { return std::move(nodes_.back()); }

 private:
  SourcePosition at(TextPosition position) const {
    return {source_, position.line, position.column};
  }

  JsonTextCursor cursor_;
  std::uint32_t source_;
  RepeatedKeyTracker* repeats_;
  std::vector<SourcePosition> opened_;
  std::vector<ValueOrigins> nodes_;
  ValueOrigins object_;
  std::size_t firstMember_ = 0;
};

}  // namespace

// The root is normalized once so that nameOf can compare paths lexically against it.
OriginRecorder::OriginRecorder(const fs::path& systemSourceFolder)
    : root_(systemSourceFolder.lexically_normal()) {}

JsonValue OriginRecorder::decode(std::string_view text, const fs::path& file, ValueOrigins& origins,
                                 std::vector<RepeatedKey>* repeated) {
  // The tracker exists only when the caller wants repeated keys; otherwise PositionMarks gets null
  // and skips every note.
  std::optional<RepeatedKeyTracker> tracker;
  if (repeated != nullptr) tracker.emplace(*repeated);
  // The file is registered before decoding so every position can carry its index; a decode that
  // throws still leaves the name in sources_.
  PositionMarks marks(text, addSource(file, ""), tracker ? &*tracker : nullptr);
  JsonValue value = _decodeJsonMarked(text, file.string(), marks);
  origins = marks.take();
  return value;
}

SourcePosition OriginRecorder::folder(const fs::path& folder, ValueOrigins& origins) {
  origins = ValueOrigins({addSource(folder, "/"), 0, 0});
  return origins.where;
}

void OriginRecorder::file(const fs::path& file, ValueOrigins& origins) {
  origins = ValueOrigins({addSource(file, ""), 0, 0});
}

std::string OriginRecorder::nameOf(const fs::path& path) const {
  fs::path relative = path.lexically_normal().lexically_relative(root_);
  // lexically_relative gives an empty path when no relative form exists, and then the whole path
  // is named; for the root itself it gives ".". Trailing "/" are stripped, but a lone "/" is kept.
  std::string name = relative.empty() ? path.generic_string() : relative.generic_string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return toValidUtf8(name);
}

std::uint32_t OriginRecorder::addSource(const fs::path& path, std::string_view ending) {
  sources_.push_back(nameOf(path) + std::string(ending));
  // Every call adds a new entry, so the same path registered twice gets two indices.
  return static_cast<std::uint32_t>(sources_.size() - 1);
}

}  // namespace kel
