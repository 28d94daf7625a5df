#include "rows/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace rows {

namespace {

// Lays out the digits and decimal exponent of `sci` (std::to_chars'
// shortest scientific text, "d.ddde±XX") in the plain or exponent form.
std::string_view layout(std::string_view sci, char (&buf)[kShortestTextSize]) {
  char digits[kShortestTextSize];
  size_t nd = 0;
  size_t pos = 0;
  const bool negative = sci[0] == '-';
  if (negative) ++pos;
  for (; pos < sci.size() && sci[pos] != 'e'; ++pos) {
    if (sci[pos] != '.') digits[nd++] = sci[pos];
  }
  int exp = 0;
  std::from_chars(sci.data() + pos + 1 + (sci[pos + 1] == '+'), sci.data() + sci.size(), exp);

  char* out = buf;
  if (negative) *out++ = '-';
  if (exp < -4 || exp >= 6) {
    *out++ = digits[0];
    if (nd > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, nd - 1);
      out += nd - 1;
    }
    *out++ = 'e';
    *out++ = exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) *out++ = '0';
    out = std::to_chars(out, buf + kShortestTextSize, mag).ptr;
  } else if (exp < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exp; --i) *out++ = '0';
    std::memcpy(out, digits, nd);
    out += nd;
  } else {
    const size_t intDigits = static_cast<size_t>(exp) + 1;
    for (size_t i = 0; i < intDigits; ++i) *out++ = i < nd ? digits[i] : '0';
    if (nd > intDigits) {
      *out++ = '.';
      std::memcpy(out, digits + intDigits, nd - intDigits);
      out += nd - intDigits;
    }
  }
  return std::string_view(buf, static_cast<size_t>(out - buf));
}

template <class T>
std::string_view format(T v, char (&buf)[kShortestTextSize]) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  char sci[kShortestTextSize];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout(std::string_view(sci, static_cast<size_t>(res.ptr - sci)), buf);
}

}  // namespace

std::string_view shortestText(double v, char (&buf)[kShortestTextSize]) { return format(v, buf); }
std::string_view shortestText(float v, char (&buf)[kShortestTextSize]) { return format(v, buf); }

}  // namespace rows
