// Records with a distinct value in every field, for tests that must see
// each field arrive where it belongs.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "records/record.h"

namespace datatest {

// Field i gets 100*seed + i + 1 (texts "s<seed>f<i>", float64 adds .5,
// decimals add .50); none is NULL.
template <class F>
void fillDistinct(F& rec, int seed) {
  const auto fields = F::fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const int n = 100 * seed + static_cast<int>(i) + 1;
    std::visit(
        [&](auto m) {
          using T = std::decay_t<decltype(rec.*m)>;
          if constexpr (std::is_same_v<T, std::string>) rec.*m = "s" + std::to_string(seed) + "f" + std::to_string(i);
          else if constexpr (std::is_same_v<T, records::Decimal>) (rec.*m).text = std::to_string(n) + ".50";
          else if constexpr (std::is_same_v<T, double>) rec.*m = n + 0.5;
          else rec.*m = static_cast<T>(n);
        },
        fields[i].member);
  }
  rec.nulls.clear();
}

// True when every field of `a` equals that of `b`, NULLs included.
template <class F>
bool sameFields(const F& a, const F& b) {
  if (!(a.nulls == b.nulls)) return false;
  for (const auto& f : F::fields()) {
    if (!std::visit([&](auto m) { return a.*m == b.*m; }, f.member)) return false;
  }
  return true;
}

}  // namespace datatest
