#include "client/version.h"

#include <array>
#include <charconv>

namespace client {
namespace {

// The leading decimal number of one dot-separated element ("6-MariaDB" -> 6);
// 0 when it starts with something else.
unsigned leadingNumber(std::string_view element) {
  unsigned n = 0;
  std::from_chars(element.data(), element.data() + element.size(), n);
  return n;
}

}  // namespace

bool versionSupportsReturning(std::string_view version) {
  if (version.find("MariaDB") == std::string_view::npos) return false;
  if (version.starts_with("5.5.5-")) version.remove_prefix(6);
  constexpr std::array<unsigned, 2> kFirst = {10, 5};
  for (unsigned wanted : kFirst) {
    if (version.empty()) return false;
    size_t dot = version.find('.');
    unsigned have = leadingNumber(version.substr(0, dot));
    if (have != wanted) return have > wanted;
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  return true;
}

}  // namespace client
