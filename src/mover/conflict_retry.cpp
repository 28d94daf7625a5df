#include "mover/conflict_retry.h"

#include <charconv>

namespace mover {

bool isConflict(std::string_view text) {
  // "Error 1213 (40001): Deadlock found ...", possibly after a line's own
  // words; the first server error named decides.
  constexpr std::string_view kPrefix = "Error ";
  for (size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    unsigned code = 0;
    const char* from = text.data() + at + kPrefix.size();
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(from, end, code);
    if (ec != std::errc() || next == from || next + 1 >= end || *next != ' ' || next[1] != '(') continue;
    return code == 1213 || code == 1205;
  }
  return false;
}

RetryPolicy& retryPolicy() {
  static RetryPolicy policy;
  return policy;
}

}  // namespace mover
