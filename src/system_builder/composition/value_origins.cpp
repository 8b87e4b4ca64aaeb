#include "value_origins.h"

#include <iterator>
#include <utility>

namespace kel {
namespace {

void appendAll(std::vector<ReplacedValue>& to, const std::vector<ReplacedValue>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void ValueOrigins::replacedBy(JsonValue& value, const ValueOrigins& next) {
  // What this place held, then what it replaced there before, stays listed;
  // the history of the old value's own members goes with them.
  std::vector<ReplacedValue> history = std::move(replaced);
  history.push_back({std::move(value), where});
  appendAll(history, next.replaced);
  where = next.where;
  children = next.children;
  replaced = std::move(history);
}

void ValueOrigins::meet(const JsonObject& base, const JsonObject& overlay, const ValueOrigins& next,
                        bool keyed) {
  meetContainers(base.empty(), JsonObject(), overlay.empty(), next, keyed);
}

void ValueOrigins::meet(const JsonArray& base, const JsonArray& overlay, const ValueOrigins& next,
                        bool keyed) {
  meetContainers(base.empty(), JsonArray(), overlay.empty(), next, keyed);
}

// An empty overlay changes nothing, unless a keyed merge rebuilds the array
// (what is left of it then comes from the last array merged into it); an
// empty container laid over an empty one replaces it; otherwise the
// container now comes from the overlay, the last to be merged into it.
void ValueOrigins::meetContainers(bool baseEmpty, const JsonValue& emptyBase, bool overlayEmpty,
                                  const ValueOrigins& next, bool keyed) {
  if (overlayEmpty && baseEmpty) replaced.push_back({emptyBase, where});
  appendAll(replaced, next.replaced);
  if (!overlayEmpty || baseEmpty || keyed) where = next.where;
}

ValueOrigins ValueOrigins::arrayAround(ValueOrigins element, const ValueOrigins& bracketFrom) {
  ValueOrigins array(bracketFrom.where);
  array.children.push_back(std::move(element));
  return array;
}

}  // namespace kel
