/*
 * Composes a system while recording where each value came from, then answers questions about the
 * result. The document and its ValueOrigins tree are walked in step: the origins child at index i
 * belongs to the i-th member or element of the value it describes. forEachLeaf resolves a JSON
 * Pointer through both trees and hands the place to LeafWalk, which visits each leaf below it in
 * document order and attaches the replaced values that belong to it. locationText, shortValueText
 * and appendLeafJson turn leaves and positions into text, naming files through the Explanation's
 * sources list.
 */
#include "explain.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>

#include "compose_internal.h"
#include "origin_recorder.h"

namespace kel {
namespace {

// The limit of shortValueText, counting the "…" as one of the code points.
constexpr std::size_t kShortValueCodePoints = 60;

// One reference token of a JSON Pointer, with ~1 and ~0 undone.
std::string unescapeToken(std::string_view token) {
  std::string text;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Tokens are undone left to right, so "~01" gives "~1" and not "/"; a "~" followed by anything
    // else is kept as it stands.
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      text += token[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      text += token[i];
    }
  }
  return text;
}

// Each character is escaped on its own, so "a/b~c" becomes "a~1b~0c", which unescapeToken turns
// back.
void appendEscapedToken(std::string& pointer, std::string_view name) {
  for (char c : name) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

std::optional<std::size_t> arrayIndex(std::string_view token, std::size_t size) {
  // "0" is an index but "01" is not, and the empty token never is.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  // A sign, trailing text, a number too large for size_t, "-" or an index past the end all give
  // nullopt.
  if (error != std::errc() || end != token.data() + token.size() || index >= size) {
    return std::nullopt;
  }
  return index;
}

// A value and the origins node that describes it, moved down together.
struct Place {
  const JsonValue* value;
  const ValueOrigins* origins;
};

std::optional<Place> resolve(const JsonValue& document, const ValueOrigins& origins,
                             std::string_view pointer) {
  // The empty pointer names the whole document; any other pointer must start with "/".
  Place place{&document, &origins};
  if (pointer.empty()) return place;
  if (pointer.front() != '/') return std::nullopt;
  std::size_t start = 1;
  while (true) {
    std::size_t end = pointer.find('/', start);
    // At the last token `end` is npos, and substr with npos takes the rest of the pointer.
    std::string_view raw = pointer.substr(start, end == std::string_view::npos ? end : end - start);
    if (place.value->is_object()) {
      const JsonObject& object = place.value->get_object();
      auto it = object.find(unescapeToken(raw));
      if (it == object.end()) return std::nullopt;
      // The member's position in the object is also the index of its origins child.
      std::size_t index = static_cast<std::size_t>(it - object.begin());
      place = {&it->value(), &place.origins->child(index)};
    } else if (place.value->is_array()) {
      std::optional<std::size_t> index = arrayIndex(raw, place.value->get_array().size());
      if (!index) return std::nullopt;
      place = {&place.value->get_array()[*index], &place.origins->child(*index)};
    } else {
      // A token below a string, number, boolean or null names nothing.
      return std::nullopt;
    }
    if (end == std::string_view::npos) return place;
    start = end + 1;
  }
}

// Whether the value at `a` was read before the one at `b`: sources are
// numbered in the order they are read, and a file is read from its start.
bool readBefore(SourcePosition a, SourcePosition b) {
  return std::tie(a.source, a.line, a.column) < std::tie(b.source, b.line, b.column);
}

// Where the leaf read last below a value stands.
SourcePosition latestLeaf(const JsonValue& value, const ValueOrigins& origins) {
  // Scalars and empty containers answer with their own position; a non-empty container starts over
  // below, so only its leaves count.
  SourcePosition latest = origins.where;
  const auto consider = [&latest](SourcePosition where) {
    if (readBefore(latest, where)) latest = where;
  };
  if (const JsonObject* object = value.if_object(); object != nullptr && !object->empty()) {
    latest = {};
    std::size_t index = 0;
    for (const auto& member : *object)
      consider(latestLeaf(member.value(), origins.children[index++]));
  } else if (const JsonArray* array = value.if_array(); array != nullptr && !array->empty()) {
    latest = {};
    for (std::size_t i = 0; i < array->size(); ++i)
      consider(latestLeaf((*array)[i], origins.children[i]));
  }
  return latest;
}

// Walks the leaves in document order. A value that a container replaced as
// a whole waits for the first leaf inside it that was read after it (a leaf
// of what replaced it), or for the container's first leaf when there is
// none. Each leaf lists what it replaced in the order the values were read.
class LeafWalk {
 public:
  LeafWalk(std::string pointer, const std::function<void(const ExplainedLeaf&)>& visit)
      : pointer_(std::move(pointer)), visit_(visit) {}

  void walk(const JsonValue& value, const ValueOrigins& origins) {
    bool container = value.is_object() || value.is_array();
    bool empty = (value.is_object() && value.get_object().empty()) ||
                 (value.is_array() && value.get_array().empty());
    if (!container || empty) {
      leaf(value, origins);
      return;
    }
    // A replaced value goes pending with atFirstLeaf set when no leaf below was read after it;
    // otherwise the leaf at `latest` is read after it, so each pending value is listed at a leaf
    // inside its own container.
    if (!origins.replaced.empty()) {
      const SourcePosition latest = latestLeaf(value, origins);
      for (const ReplacedValue& replaced : origins.replaced) {
        pending_.push_back({pointer_, &replaced, !readBefore(replaced.where, latest)});
      }
    }
    // The pointer grows by one token per child and is cut back to `length` afterwards, so one
    // string serves the whole walk.
    const std::size_t length = pointer_.size();
    if (value.is_object()) {
      std::size_t index = 0;
      for (const auto& member : value.get_object()) {
        pointer_ += '/';
        appendEscapedToken(pointer_, std::string_view(member.key().data(), member.key().size()));
        walk(member.value(), origins.children[index++]);
        pointer_.resize(length);
      }
    } else {
      const JsonArray& array = value.get_array();
      for (std::size_t i = 0; i < array.size(); ++i) {
        pointer_ += '/';
        pointer_ += std::to_string(i);
        walk(array[i], origins.children[i]);
        pointer_.resize(length);
      }
    }
  }

 private:
  struct Pending {
    std::string pointer;
    const ReplacedValue* replaced;
    bool atFirstLeaf;  // nothing below the container was read after it
  };

  void leaf(const JsonValue& value, const ValueOrigins& origins) {
    ExplainedLeaf leaf{pointer_, &value, origins.where, {}};
    // The values due here move to due_, which outlives the visit.
    std::size_t kept = 0;
    // Kept entries are packed to the front in place; `kept++ != i` moves one only once an earlier
    // entry has left, so the order of those still pending holds.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      Pending& pending = pending_[i];
      if (pending.atFirstLeaf || readBefore(pending.replaced->where, origins.where)) {
        due_.push_back(std::move(pending));
      } else if (kept++ != i) {
        pending_[kept - 1] = std::move(pending);
      }
    }
    pending_.resize(kept);
    // Values due from a container carry the container's pointer; the leaf's own replaced values
    // carry the leaf's.
    for (const Pending& pending : due_) leaf.earlier.push_back({pending.replaced, pending.pointer});
    for (const ReplacedValue& replaced : origins.replaced) {
      leaf.earlier.push_back({&replaced, pointer_});
    }
    // Stable, so values read at the same position keep the order they were gathered in.
    std::stable_sort(leaf.earlier.begin(), leaf.earlier.end(),
                     [](const EarlierValue& a, const EarlierValue& b) {
                       return readBefore(a.replaced->where, b.replaced->where);
                     });
    visit_(leaf);
    // The pointers in `leaf.earlier` view strings in due_, so it is cleared only after the visit
    // returns.
    due_.clear();
  }

  std::string pointer_;
  const std::function<void(const ExplainedLeaf&)>& visit_;
  std::vector<Pending> pending_;
  std::vector<Pending> due_;
};

void appendNumber(std::string& out, std::uint32_t number) {
  // Sixteen characters are more than the ten digits a 32-bit value can need.
  char buffer[16];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, end);
}

// "file": ..., "line": ..., "column": ...
void appendWhere(std::string& out, const Explanation& explanation, SourcePosition where) {
  out += "\"file\":";
  appendJsonString(out, explanation.sources[where.source]);
  if (where.line == 0) {
    out += ",\"line\":null,\"column\":null";
    return;
  }
  out += ",\"line\":";
  appendNumber(out, where.line);
  out += ",\"column\":";
  appendNumber(out, where.column);
}

}  // namespace

Explanation explainSystem(const std::filesystem::path& systemSourceFolder) {
  OriginRecorder recorder(systemSourceFolder);
  Explanation explanation;
  explanation.document =
      _composeSystem(systemSourceFolder, ListingScope(), recorder, explanation.origins);
  // Sources are taken only after composition, when the recorder has named every file it read.
  explanation.sources = std::move(recorder).takeSources();
  return explanation;
}

bool forEachLeaf(const Explanation& explanation, std::string_view pointer,
                 const std::function<void(const ExplainedLeaf&)>& visit) {
  // An unresolved pointer returns false without calling `visit` at all.
  std::optional<Place> place = resolve(explanation.document, explanation.origins, pointer);
  if (!place) return false;
  // The pointer is copied because the walk extends it token by token.
  LeafWalk(std::string(pointer), visit).walk(*place->value, *place->origins);
  return true;
}

std::string locationText(const Explanation& explanation, SourcePosition where) {
  std::string text = explanation.sources[where.source];
  if (where.line == 0) return text;
  text += ':';
  appendNumber(text, where.line);
  text += ':';
  appendNumber(text, where.column);
  return text;
}

std::string shortValueText(const JsonValue& value) {
  // Code points are counted by skipping UTF-8 continuation bytes (10xxxxxx).
  std::string text = compactJson(value);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // At the 60th code point, when more follow, the text is cut before it and "…" takes its place,
    // so 61 code points give 59 and "…"; exactly 60 stay whole.
    if (seen++ == kShortValueCodePoints - 1) {
      // Cut here when at least one more code point follows.
      std::size_t next = i + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      if (next < text.size()) {
        text.resize(i);
        text += "…";
      }
      break;
    }
  }
  return text;
}

void appendLeafJson(std::string& out, const Explanation& explanation, const ExplainedLeaf& leaf) {
  out += "{\"pointer\":";
  appendJsonString(out, leaf.pointer);
  out += ",\"value\":";
  out += compactJson(*leaf.value);
  out += ',';
  appendWhere(out, explanation, leaf.where);
  out += ",\"replaced\":[";
  bool first = true;
  for (const EarlierValue& earlier : leaf.earlier) {
    if (!first) out += ',';
    first = false;
    out += '{';
    // A replaced value names its own pointer only when it stood at a container above the leaf.
    if (earlier.pointer != leaf.pointer) {
      out += "\"pointer\":";
      appendJsonString(out, earlier.pointer);
      out += ',';
    }
    out += "\"value\":";
    out += compactJson(earlier.replaced->value);
    out += ',';
    appendWhere(out, explanation, earlier.replaced->where);
    out += '}';
  }
  out += "]}";
}

}  // namespace kel
