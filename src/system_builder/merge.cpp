/*
 * Merges JSON values, an overlay into a base: objects merge member by member, arrays either
 * concatenate or merge their elements by id, and any other pairing lets the overlay replace the
 * base. _mergeInto does the work in place and recurses through mergeArraysInto and KeyedMerge. It
 * passes down the name of the member being merged as the key that decides how arrays combine.
 * _merge and _mergeArrays copy the base first and then do the same.
 */
#include "merge.h"

#include "merge_internal.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kel {
namespace {

// Members whose arrays merge by id as soon as one side looks keyed; the
// value is the id member of their elements.
struct KeyedArrayMember {
  std::string_view memberName;
  std::string_view idMember;
};
// For these names one keyed side is enough; for any other name both arrays must look keyed, so an
// empty side on either gives concatenation.
constexpr KeyedArrayMember kKeyedArrayMembers[] = {{"resources", "id"}, {"stats", "id"}};

// An empty array never looks keyed, since it has no element to judge by.
bool looksKeyedById(const JsonArray& array, std::string_view idMember) {
  if (array.empty()) return false;
  for (const JsonValue& element : array) {
    if (!element.is_object() || !element.get_object().contains(idMember)) return false;
  }
  return true;
}

// Gathers objects by the display text of their id, first occurrence first.
// A later occurrence is merged into the gathered object in place: copying
// the gathered object on every merge made many repeats of one id quadratic.
class KeyedMerge {
 public:
  KeyedMerge(std::string_view idMember, std::string_view key) : idMember_(idMember), key_(key) {}

  // Takes the elements of an array that the caller gives up.
  void addAll(JsonArray&& array) {
    for (JsonValue& element : array) add(std::move(element));
  }

  void addAll(const JsonArray& array) {
    for (const JsonValue& element : array) add(element);
  }

  // Moves the gathered elements out, in first-occurrence order, into an array on the given
  // storage; the object is spent afterwards.
  JsonArray result(boost::json::storage_ptr storage) && {
    JsonArray array(std::move(storage));
    array.reserve(merged_.size());
    for (JsonValue& value : merged_) array.push_back(std::move(value));
    return array;
  }

 private:
  template <class Element>
  void add(Element&& element) {
    // In keyed mode an element that is not an object, or whose id is missing, null or has empty
    // display text, is dropped from the result.
    if (!element.is_object()) return;
    const JsonValue* id = element.get_object().if_contains(idMember_);
    if (id == nullptr || id->is_null()) return;
    std::string idText = displayText(*id);
    if (idText.empty()) return;
    // The stored position is the index the element gets if it is new, so the map always points
    // into merged_.
    auto [it, inserted] = positions_.try_emplace(std::move(idText), merged_.size());
    if (inserted) {
      merged_.push_back(std::forward<Element>(element));
    } else {
      // Repeats merge under the array's key. With key "resources", [{id:1,a:1}] then
      // [{id:1,b:2},{id:2}] gives [{id:1,a:1,b:2},{id:2}].
      _mergeInto(merged_[it->second], element, key_);
    }
  }

  std::string_view idMember_;
  std::string_view key_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::vector<JsonValue> merged_;
};

// _mergeArrays into `base`.
void mergeArraysInto(JsonArray& base, const JsonArray& overlay, std::string_view key) {
  std::string_view idMember = "id";
  bool keyedMember = false;
  for (const KeyedArrayMember& row : kKeyedArrayMembers) {
    if (row.memberName == key) {
      idMember = row.idMember;
      keyedMember = true;
    }
  }
  bool baseKeyed = looksKeyedById(base, idMember);
  bool overlayKeyed = looksKeyedById(overlay, idMember);
  bool keyed = keyedMember ? (baseKeyed || overlayKeyed) : (baseKeyed && overlayKeyed);

  if (!keyed) {
    base.reserve(base.size() + overlay.size());
    for (const JsonValue& element : overlay) base.push_back(element);
    return;
  }
  KeyedMerge merge(idMember, key);
  // Base's elements are moved in before the overlay's, so base ids keep their places first; base
  // is then replaced by an array on its own storage.
  merge.addAll(std::move(base));
  merge.addAll(overlay);
  base = std::move(merge).result(base.storage());
}

}  // namespace

void _mergeInto(JsonValue& base, const JsonValue& overlay, std::string_view key) {
  if (base.is_null()) {
    base = overlay;
    return;
  }
  if (overlay.is_null()) return;
  if (base.is_object() && overlay.is_object()) {
    JsonObject& object = base.get_object();
    for (const auto& member : overlay.get_object()) {
      // Each member merges under its own name as key, so arrays nested in it combine by that
      // name's rule.
      std::string_view name(member.key().data(), member.key().size());
      if (JsonValue* existing = object.if_contains(member.key())) {
        _mergeInto(*existing, member.value(), name);
      } else {
        object.emplace(member.key(), member.value());
      }
    }
    return;
  }
  if (base.is_array() && overlay.is_array()) {
    mergeArraysInto(base.get_array(), overlay.get_array(), key);
    return;
  }
  // An object meeting an array is treated as a one-element array on either side; when base is the
  // object, base becomes an array.
  if (base.is_array() && overlay.is_object()) {
    mergeArraysInto(base.get_array(), JsonArray{overlay}, key);
    return;
  }
  if (base.is_object() && overlay.is_array()) {
    JsonArray wrapped(base.storage());
    wrapped.push_back(std::move(base));
    mergeArraysInto(wrapped, overlay.get_array(), key);
    base = std::move(wrapped);
    return;
  }
  // Scalars, and arrays or objects meeting a scalar or a differing kind, are replaced by the
  // overlay.
  base = overlay;
}

JsonValue _merge(const JsonValue& base, const JsonValue& overlay, std::string_view key) {
  // A null base gives a copy of the overlay without any merging.
  if (base.is_null()) return overlay;
  JsonValue result = base;
  _mergeInto(result, overlay, key);
  return result;
}

JsonArray _mergeArrays(const JsonArray& base, const JsonArray& overlay, std::string_view key) {
  JsonArray result = base;
  mergeArraysInto(result, overlay, key);
  return result;
}

}  // namespace kel
