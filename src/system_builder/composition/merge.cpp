/*
 * Deep-merges an overlay JSON value into a base in place, through one template compiled once
 * without origins (NoOrigins) and once keeping a ValueOrigins tree in step. Objects merge member
 * by member, recursively; arrays either append the overlay or merge elements by id; a null base
 * takes the overlay and a null overlay changes nothing; when an object meets an array the object
 * joins as an element; any other pair of kinds lets the overlay win. At each step the Origins
 * hooks (meet, replacedBy, overlayWins, appendChild and the rest) are called so the origins tree
 * matches the merged document.
 */
#include "merge.h"

#include "merge_internal.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "value_origins.h"

namespace kel {
namespace {

// Members whose arrays merge by id as soon as one side looks keyed; the
// value is the id member of their elements.
struct KeyedArrayMember {
  std::string_view memberName;
  std::string_view idMember;
};
// Both rows name "id", so the table's effect is that these members merge by id when either side
// looks keyed, where other members need both.
constexpr KeyedArrayMember kKeyedArrayMembers[] = {{"resources", "id"}, {"stats", "id"}};

bool looksKeyedById(const JsonArray& array, std::string_view idMember) {
  // An empty array is never keyed; every element must be an object holding the id member, even a
  // null one.
  if (array.empty()) return false;
  for (const JsonValue& element : array) {
    if (!element.is_object() || !element.get_object().contains(idMember)) return false;
  }
  return true;
}

// Gathers objects by the display text of their id, first occurrence first.
// A later occurrence is merged into the gathered object in place: copying
// the gathered object on every merge made many repeats of one id quadratic.
template <class Origins>
class KeyedMerge {
 public:
  KeyedMerge(std::string_view idMember, std::string_view key) : idMember_(idMember), key_(key) {}

  // Takes the elements of an array that the caller gives up.
  void addAll(JsonArray&& array, typename Origins::Children&& origins) {
    // Moves the elements of the base, while the const overload copies the overlay's.
    for (std::size_t i = 0; i < array.size(); ++i) add(std::move(array[i]), std::move(origins[i]));
  }

  void addAll(const JsonArray& array, const Origins& origins) {
    for (std::size_t i = 0; i < array.size(); ++i) add(array[i], origins.child(i));
  }

  JsonArray result(boost::json::storage_ptr storage) && {
    JsonArray array(std::move(storage));
    array.reserve(merged_.size());
    for (JsonValue& value : merged_) array.push_back(std::move(value));
    return array;
  }

  typename Origins::Children resultOrigins() && { return std::move(mergedOrigins_); }

 private:
  template <class Element, class ElementOrigins>
  void add(Element&& element, ElementOrigins&& origins) {
    // Elements that are not objects, lack the id or have a null or empty id text are left out of
    // the result.
    if (!element.is_object()) return;
    const JsonValue* id = element.get_object().if_contains(idMember_);
    if (id == nullptr || id->is_null()) return;
    std::string idText = displayText(*id);
    if (idText.empty()) return;
    // The first occurrence fixes the element's position; later ones merge into it with the array's
    // member name as key, so base [{id:1,a:1}] and overlay [{id:1,b:2},{id:2}] give
    // [{id:1,a:1,b:2},{id:2}].
    auto [it, inserted] = positions_.try_emplace(std::move(idText), merged_.size());
    if (inserted) {
      merged_.push_back(std::forward<Element>(element));
      mergedOrigins_.push_back(std::forward<ElementOrigins>(origins));
    } else {
      _mergeIntoWith(merged_[it->second], mergedOrigins_[it->second], element, origins, key_);
    }
  }

  std::string_view idMember_;
  std::string_view key_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::vector<JsonValue> merged_;
  typename Origins::Children mergedOrigins_;
};

// _mergeArrays into `base`.
template <class Origins>
void mergeArraysInto(JsonArray& base, Origins& baseOrigins, const JsonArray& overlay,
                     const Origins& overlayOrigins, std::string_view key) {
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
  // Under "stats", base [] and overlay [{id:"a"}] merge by id; under another name the empty base
  // is not keyed, so the overlay is appended.
  bool keyed = keyedMember ? (baseKeyed || overlayKeyed) : (baseKeyed && overlayKeyed);
  // Origins hear of the meeting before any child changes.
  baseOrigins.meet(base, overlay, overlayOrigins, keyed);

  if (!keyed) {
    base.reserve(base.size() + overlay.size());
    for (std::size_t i = 0; i < overlay.size(); ++i) {
      base.push_back(overlay[i]);
      baseOrigins.appendChild(overlayOrigins.child(i));
    }
    return;
  }
  KeyedMerge<Origins> merge(idMember, key);
  // The origins children are taken before the base's elements are moved out; the array keeps its
  // storage, which the result reuses.
  merge.addAll(std::move(base), baseOrigins.takeChildren());
  merge.addAll(overlay, overlayOrigins);
  base = std::move(merge).result(base.storage());
  baseOrigins.setChildren(std::move(merge).resultOrigins());
}

}  // namespace

template <class Origins>
void _mergeIntoWith(JsonValue& base, Origins& baseOrigins, const JsonValue& overlay,
                    const Origins& overlayOrigins, std::string_view key) {
  // The hook sees the old value before it is overwritten; the same holds for overlayWins below.
  if (base.is_null()) {
    baseOrigins.replacedBy(base, overlayOrigins);
    base = overlay;
    return;
  }
  // A null overlay leaves both the value and its origins as they are.
  if (overlay.is_null()) return;
  if (base.is_object() && overlay.is_object()) {
    JsonObject& object = base.get_object();
    baseOrigins.meet(object, overlay.get_object(), overlayOrigins, false);
    std::size_t index = 0;
    for (const auto& member : overlay.get_object()) {
      std::string_view name(member.key().data(), member.key().size());
      auto existing = object.find(member.key());
      if (existing != object.end()) {
        // The existing member's origins child is found by its position in the object, the
        // overlay's by `index`, which counts overlay members.
        _mergeIntoWith(existing->value(),
                       baseOrigins.child(static_cast<std::size_t>(existing - object.begin())),
                       member.value(), overlayOrigins.child(index), name);
      } else {
        // A new member goes to the end of the object, and its origins child is appended in step.
        object.emplace(member.key(), member.value());
        baseOrigins.appendChild(overlayOrigins.child(index));
      }
      ++index;
    }
    return;
  }
  if (base.is_array() && overlay.is_array()) {
    mergeArraysInto(base.get_array(), baseOrigins, overlay.get_array(), overlayOrigins, key);
    return;
  }
  if (base.is_array() && overlay.is_object()) {
    // The object joins as one element; the array keeps its own bracket.
    Origins wrappedOrigins = Origins::arrayAround(overlayOrigins, baseOrigins);
    mergeArraysInto(base.get_array(), baseOrigins, JsonArray{overlay}, wrappedOrigins, key);
    return;
  }
  if (base.is_object() && overlay.is_array()) {
    // Under "stats", base {id:1} with overlay [{id:2}] becomes [{id:1},{id:2}], the wrapper using
    // the base's storage.
    JsonArray wrapped(base.storage());
    wrapped.push_back(std::move(base));
    Origins wrappedOrigins = Origins::arrayAround(std::move(baseOrigins), overlayOrigins);
    mergeArraysInto(wrapped, wrappedOrigins, overlay.get_array(), overlayOrigins, key);
    base = std::move(wrapped);
    baseOrigins = std::move(wrappedOrigins);
    return;
  }
  // Any other pair of kinds, such as base 1 with overlay "x", gives the overlay's value.
  baseOrigins.overlayWins(base, overlay, overlayOrigins);
  base = overlay;
}

// The two Origins types the template is compiled for, so both the plain and the recording merge
// link against this file.
template void _mergeIntoWith(JsonValue&, NoOrigins&, const JsonValue&, const NoOrigins&,
                             std::string_view);
template void _mergeIntoWith(JsonValue&, ValueOrigins&, const JsonValue&, const ValueOrigins&,
                             std::string_view);

void _mergeInto(JsonValue& base, const JsonValue& overlay, std::string_view key) {
  NoOrigins none;
  _mergeIntoWith(base, none, overlay, none, key);
}

JsonValue _merge(const JsonValue& base, const JsonValue& overlay, std::string_view key) {
  // A null base returns a copy of the overlay without merging.
  if (base.is_null()) return overlay;
  JsonValue result = base;
  _mergeInto(result, overlay, key);
  return result;
}

JsonArray _mergeArrays(const JsonArray& base, const JsonArray& overlay, std::string_view key) {
  JsonArray result = base;
  NoOrigins none;
  mergeArraysInto(result, none, overlay, none, key);
  return result;
}

}  // namespace kel
