#include "merge.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace kel {
namespace {

// Members whose arrays merge by id as soon as one side looks keyed; the
// value is the id member of their elements.
struct KeyedArrayMember {
  std::string_view memberName;
  std::string_view idMember;
};
constexpr KeyedArrayMember kKeyedArrayMembers[] = {{"resources", "id"}, {"stats", "id"}};

bool isAbsent(const JsonValue& value) {
  return value.is_null();
}

bool looksKeyedById(const JsonArray& array, std::string_view idMember) {
  if (array.empty()) return false;
  for (const JsonValue& element : array) {
    if (!element.is_object() || !element.get_object().contains(idMember)) return false;
  }
  return true;
}

// Gathers objects by the display text of their id, first occurrence first.
class KeyedMerge {
 public:
  KeyedMerge(std::string_view idMember, std::string_view key) : idMember_(idMember), key_(key) {}

  void addAll(const JsonArray& array) {
    for (const JsonValue& element : array) {
      if (!element.is_object()) continue;
      const JsonValue* id = element.get_object().if_contains(idMember_);
      if (id == nullptr || id->is_null()) continue;
      std::string idText = displayText(*id);
      if (idText.empty()) continue;
      auto [it, inserted] = positions_.try_emplace(std::move(idText), merged_.size());
      if (inserted) {
        merged_.push_back(element);
      } else {
        merged_[it->second] = _merge(merged_[it->second], element, key_);
      }
    }
  }

  JsonArray result() && {
    JsonArray array;
    array.reserve(merged_.size());
    for (JsonValue& value : merged_) array.push_back(std::move(value));
    return array;
  }

 private:
  std::string_view idMember_;
  std::string_view key_;
  std::unordered_map<std::string, std::size_t> positions_;
  std::vector<JsonValue> merged_;
};

}  // namespace

JsonValue _merge(const JsonValue& base, const JsonValue& overlay, std::string_view key) {
  if (isAbsent(base)) return overlay;
  if (isAbsent(overlay)) return base;
  if (base.is_object() && overlay.is_object()) {
    JsonObject result = base.get_object();
    for (const auto& member : overlay.get_object()) {
      const JsonValue* existing = result.if_contains(member.key());
      std::string_view name(member.key().data(), member.key().size());
      JsonValue merged = _merge(existing ? *existing : JsonValue(), member.value(), name);
      result.insert_or_assign(member.key(), std::move(merged));
    }
    return result;
  }
  if (base.is_array() && overlay.is_array()) {
    return _mergeArrays(base.get_array(), overlay.get_array(), key);
  }
  if (base.is_array() && overlay.is_object()) {
    return _mergeArrays(base.get_array(), JsonArray{overlay}, key);
  }
  if (base.is_object() && overlay.is_array()) {
    return _mergeArrays(JsonArray{base}, overlay.get_array(), key);
  }
  return overlay;
}

JsonArray _mergeArrays(const JsonArray& base, const JsonArray& overlay, std::string_view key) {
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
    JsonArray result;
    result.reserve(base.size() + overlay.size());
    for (const JsonValue& element : base) result.push_back(element);
    for (const JsonValue& element : overlay) result.push_back(element);
    return result;
  }
  KeyedMerge merge(idMember, key);
  merge.addAll(base);
  merge.addAll(overlay);
  return std::move(merge).result();
}

}  // namespace kel
