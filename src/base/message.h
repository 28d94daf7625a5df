// Filling message formats. Each layer keeps the texts its users see whole in
// one place (its messages.h), with named holes such as "{table}" where the
// values go, so that every message can be found with grep as it is printed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// The value for the hole "{name}" of a format.
struct Hole {
  std::string_view name;
  std::string_view value;
};

// `format` with every "{name}" of `holes` replaced by its value, in one pass
// from left to right: values are not looked into again, and braces that
// name no hole stay as written.
inline std::string fill(std::string_view format, std::initializer_list<Hole> holes) {
  size_t size = format.size();
  for (const Hole& h : holes) size += h.value.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < format.size();) {
    size_t open = format.find('{', i);
    if (open == std::string_view::npos) open = format.size();
    out.append(format, i, open - i);
    if (open == format.size()) break;
    size_t close = format.find('}', open + 1);
    const Hole* match = nullptr;
    if (close != std::string_view::npos) {
      std::string_view name = format.substr(open + 1, close - open - 1);
      for (const Hole& h : holes) {
        if (h.name == name) match = &h;
      }
    }
    if (match == nullptr) {
      out += '{';
      i = open + 1;
      continue;
    }
    out += match->value;
    i = close + 1;
  }
  return out;
}

}  // namespace base
