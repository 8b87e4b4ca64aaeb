// The steps behind _merge, for the builder's own use and its tests.
#pragma once

#include "base/json.h"

#include <cstddef>
#include <string_view>

namespace kel {

// Array merge: keyed by id when the arrays look keyed, else concatenation.
// Pure: neither input is modified.
JsonArray _mergeArrays(const JsonArray& base, const JsonArray& overlay, std::string_view key);

// _merge that changes `base` into the result instead of building a new value:
// only what `overlay` adds is copied, so folding many values into one costs
// time and memory in proportion to what is folded in. `overlay` must not be
// part of `base`.
void _mergeInto(JsonValue& base, const JsonValue& overlay, std::string_view key);

// The merge hears nothing of where values came from: every hook is empty, so
// a build pays nothing for them. `kel explain` merges with ValueOrigins
// instead (value_origins.h), which mirrors each step of the merge on a tree
// that follows the value's shape. The hooks, in the order the merge uses them:
//   child(i)          the origins of member or element i;
//   appendChild(o)    a member or element was appended with origins o;
//   replacedBy(v, o)  the null v is about to be replaced by a value with origins o;
//   overlayWins(v, w, o)  v is about to be replaced outright by w (origins o): two
//                     scalars met, or a container and a scalar;
//   meet(b, v, o, k)  the containers b and v (origins o) are about to be merged,
//                     by id when k;
//   takeChildren() / setChildren(c)   a keyed merge gathers and hands back;
//   arrayAround(e, b) the origins of a one-element array around e, bracket of b.
struct NoOrigins {
  using Children = NoOrigins;
  NoOrigins& child(std::size_t) { return *this; }
  const NoOrigins& child(std::size_t) const { return *this; }
  NoOrigins& operator[](std::size_t) { return *this; }
  void appendChild(const NoOrigins&) {}
  void push_back(const NoOrigins&) {}
  void reserve(std::size_t) {}
  void replacedBy(JsonValue&, const NoOrigins&) {}
  void overlayWins(JsonValue&, const JsonValue&, const NoOrigins&) {}
  template <class Container>
  void meet(const Container&, const Container&, const NoOrigins&, bool) {}
  NoOrigins takeChildren() { return {}; }
  void setChildren(NoOrigins&&) {}
  static NoOrigins arrayAround(NoOrigins, const NoOrigins&) { return {}; }
};

// _mergeInto that tells `baseOrigins` what happens to `base`. Instantiated for
// NoOrigins and ValueOrigins.
template <class Origins>
void _mergeIntoWith(JsonValue& base, Origins& baseOrigins, const JsonValue& overlay,
                    const Origins& overlayOrigins, std::string_view key);

}  // namespace kel
