/*
 * Copies text byte by byte and replaces control characters with printable escapes, without
 * decoding UTF-8 in full.
 */
#include "base/escape.h"

namespace base {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Byte 0x1B gives the digits 1 and b, so \x1b.
  auto hexEscape = [&out](unsigned char byte) { out.append({'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]}); };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Bytes C2 9B become \xc2\x9b, while C2 A9 is copied, as is a C2 that ends the text.
    if (c < 0x20 || c == 0x7F) {
      hexEscape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      hexEscape(c);
      // Advancing `i` here keeps the loop from visiting the second byte again.
      hexEscape(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

}  // namespace base
