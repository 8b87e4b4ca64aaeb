#include "value_origins.h"

#include <iterator>
#include <utility>

namespace kel {
namespace {

void appendAll(std::vector<ReplacedValue>& to, const std::vector<ReplacedValue>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

thread_local const MergeSite* currentSite = nullptr;

}  // namespace

MergeSite::MergeSite(SourcePosition folder, Listener* listener)
    : folder(folder), listener(listener), outer_(currentSite) {
  currentSite = this;
}

MergeSite::~MergeSite() {
  currentSite = outer_;
}

const MergeSite* MergeSite::current() {
  return currentSite;
}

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

void ValueOrigins::overlayWins(JsonValue& value, const JsonValue& overlay,
                               const ValueOrigins& next) {
  const MergeSite* site = MergeSite::current();
  if (site != nullptr && site->listener != nullptr) {
    site->listener->overlayWon(value, where, overlay, next.where);
  }
  replacedBy(value, next);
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
// empty container laid over an empty one replaces it; a container laid over
// an empty one is taken as it is. Two that both hold something make one that
// no token holds: it is placed at the folder whose composition merged them.
void ValueOrigins::meetContainers(bool baseEmpty, const JsonValue& emptyBase, bool overlayEmpty,
                                  const ValueOrigins& next, bool keyed) {
  if (overlayEmpty && baseEmpty) replaced.push_back({emptyBase, where});
  appendAll(replaced, next.replaced);
  const MergeSite* site = MergeSite::current();
  if (!overlayEmpty && !baseEmpty && site != nullptr) {
    where = site->folder;
  } else if (!overlayEmpty || baseEmpty || keyed) {
    where = next.where;
  }
}

ValueOrigins ValueOrigins::arrayAround(ValueOrigins element, const ValueOrigins& bracketFrom) {
  ValueOrigins array(bracketFrom.where);
  array.children.push_back(std::move(element));
  return array;
}

}  // namespace kel
