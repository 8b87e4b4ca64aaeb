#include "origin_recorder.h"

#include "base/json_decode_internal.h"

#include <utility>

#include "base/unicode_text.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// Follows the decoder through the text: at each value it finds where the
// value's token starts, counting lines and code points on the way, and
// builds the value's origins beside the value itself. The text has been
// accepted by the decoder up to each point it is asked about, so plain
// skipping of separators and tokens is enough.
class PositionMarks {
 public:
  static constexpr bool kEnabled = true;

  PositionMarks(std::string_view text, std::uint32_t source) : text_(text), source_(source) {}

  void open() {
    opened_.push_back(here());
    step();
  }
  void key() {
    skipSeparators();
    skipToken();
  }
  void scalar() {
    nodes_.emplace_back(here());
    skipToken();
  }
  void closeArray(std::size_t count) {
    ValueOrigins array(opened_.back());
    opened_.pop_back();
    array.children.reserve(count);
    auto first = nodes_.end() - static_cast<std::ptrdiff_t>(count);
    std::move(first, nodes_.end(), std::back_inserter(array.children));
    nodes_.erase(first, nodes_.end());
    nodes_.push_back(std::move(array));
    closeBracket();
  }
  void beginObject(std::size_t count) {
    object_ = ValueOrigins(opened_.back());
    opened_.pop_back();
    object_.children.reserve(count);
    firstMember_ = nodes_.size() - count;
  }
  // A repeated key keeps its first place and takes the later value, which
  // replaced the earlier one.
  void member(std::size_t index, std::size_t slot, JsonValue* shadowed) {
    ValueOrigins& node = nodes_[firstMember_ + index];
    if (shadowed == nullptr) {
      object_.children.push_back(std::move(node));
      return;
    }
    ValueOrigins& earlier = object_.children[slot];
    earlier.replacedBy(*shadowed, node);
    earlier.children = std::move(node.children);
  }
  void endObject() {
    nodes_.resize(firstMember_);
    nodes_.push_back(std::move(object_));
    closeBracket();
  }

  ValueOrigins take() { return std::move(nodes_.back()); }

 private:
  SourcePosition here() {
    skipSeparators();
    return {source_, line_, column_ + 1};
  }
  void step() {
    unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column_;
    }
  }
  void skipSeparators() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') return;
      step();
    }
  }
  void skipToken() {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      step();
      while (pos_ < text_.size()) {
        char c = text_[pos_];
        step();
        if (c == '"') return;
        if (c == '\\' && pos_ < text_.size()) step();
      }
      return;
    }
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}') {
        return;
      }
      step();
    }
  }
  void closeBracket() {
    skipSeparators();
    if (pos_ < text_.size()) step();
  }

  std::string_view text_;
  std::uint32_t source_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;  // code points before pos_ on its line
  std::vector<SourcePosition> opened_;
  std::vector<ValueOrigins> nodes_;
  ValueOrigins object_;
  std::size_t firstMember_ = 0;
};

}  // namespace

OriginRecorder::OriginRecorder(const fs::path& systemSourceFolder)
    : root_(systemSourceFolder.lexically_normal()) {}

JsonValue OriginRecorder::decode(std::string_view text, const fs::path& file,
                                 ValueOrigins& origins) {
  PositionMarks marks(text, addSource(file, ""));
  JsonValue value = _decodeJsonMarked(text, file.string(), marks);
  origins = marks.take();
  return value;
}

void OriginRecorder::folder(const fs::path& folder, ValueOrigins& origins) {
  origins = ValueOrigins({addSource(folder, "/"), 0, 0});
}

void OriginRecorder::file(const fs::path& file, ValueOrigins& origins) {
  origins = ValueOrigins({addSource(file, ""), 0, 0});
}

std::uint32_t OriginRecorder::addSource(const fs::path& path, std::string_view ending) {
  fs::path relative = path.lexically_normal().lexically_relative(root_);
  std::string name = relative.empty() ? path.generic_string() : relative.generic_string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name += ending;
  sources_.push_back(toValidUtf8(name));
  return static_cast<std::uint32_t>(sources_.size() - 1);
}

}  // namespace kel
