// Readable names for the rows of a table of test cases. gtest allows only
// letters, digits and "_" in a name and wants each unique, so a row without
// a name of its own is named by its index and its text.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

// The index, then the letters and digits of `text` with every other run of
// bytes as one "_", cut to 40 bytes: 5 and "\"true\"" give "5_true_".
inline std::string caseName(std::size_t index, std::string_view text) {
  std::string name = std::to_string(index) + "_";
  for (char c : text) {
    if (name.size() >= 40) break;
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    else if (name.back() != '_') name += '_';
  }
  return name;
}

}  // namespace testsupport
