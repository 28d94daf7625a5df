/*
 * Writes floating-point values as their shortest text, and checks and compares decimal number
 * texts without turning them into binary. Both shortestText overloads go through format, which
 * takes the digits from std::to_chars and has layout place the point and exponent. isDecimalText
 * and decimalParts scan the same grammar separately, so a change to what one accepts must be made
 * in the other. sameDecimalNumber reduces both texts to one normal form and compares that.
 */
#include "rows/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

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
  // std::from_chars accepts a minus but no plus, so a '+' after the 'e' is stepped over first.
  std::from_chars(sci.data() + pos + 1 + (sci[pos + 1] == '+'), sci.data() + sci.size(), exp);

  char* out = buf;
  if (negative) *out++ = '-';
  // 123456 has exponent 5 and stays plain; 1234567 has 6 and becomes "1.234567e+06".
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
    // The leading digit stands at place -exp after the point, so -exp - 1 zeros precede it:
    // exponent -4 gives three, as in "0.0001".
    for (int i = -1; i > exp; --i) *out++ = '0';
    std::memcpy(out, digits, nd);
    out += nd;
  } else {
    const size_t intDigits = static_cast<size_t>(exp) + 1;
    // Shortest digits may end before the point does: 100 arrives as the digit "1" with exponent 2,
    // and the two missing places are filled with zeros.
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
  // These results view string literals, not `buf`, and isDecimalText rejects them. They must leave
  // here because layout expects digits and an 'e'.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  char sci[kShortestTextSize];
  // T stays float for a float, so the digits are the fewest that identify the single-precision
  // value.
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  return layout(std::string_view(sci, static_cast<size_t>(res.ptr - sci)), buf);
}

// A decimal number text taken apart: its value is 0.<digits> x 10^exponent,
// the digits without leading or trailing zeros (none for zero, which has no
// sign).
struct DecimalParts {
  bool negative = false;
  // Views the string handed to decimalParts, which must outlive this and stay unchanged.
  std::string_view digits;
  long exponent = 0;
};

// Exponents beyond this are refused: no column holds such a number, and the
// arithmetic below stays far from overflow.
constexpr size_t kMaxExponentDigits = 9;

// Gathers the digits without the point and remembers how many stood before it. "1050e-2" gives
// "1050" with the point at 4, then "105" with exponent 4 - 2 = 2; "10.50" ends at the same parts.
bool decimalParts(std::string_view s, std::string& digits, DecimalParts& out) {
  size_t i = 0;
  out.negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  digits.clear();
  long point = -1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && point < 0) {
      point = static_cast<long>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<long>(digits.size());
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExp = s[i++] == '-';
    const size_t first = i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (i - first >= kMaxExponentDigits) return false;
      exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == first) return false;
    if (negativeExp) exponent = -exponent;
  }
  if (i != s.size()) return false;

  std::string_view d = digits;
  // For all zeros find_first_not_of returns npos, which min turns into the full length.
  const size_t lead = std::min(d.find_first_not_of('0'), d.size());
  d.remove_prefix(lead);
  // Each leading zero dropped moves the point one place left: "0.05" has digits "005" and point 1,
  // leaving "5" and -1. Trailing zeros do not affect it.
  point -= static_cast<long>(lead);
  while (!d.empty() && d.back() == '0') d.remove_suffix(1);
  out.digits = d;
  out.exponent = d.empty() ? 0 : point + exponent;
  if (d.empty()) out.negative = false;
  return true;
}

}  // namespace

bool isDecimalText(std::string_view s) {
  // A scan without the parts: every DECIMAL value read passes here.
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // A lone sign or point has no digit and is refused.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exponent = digits();
    if (exponent == 0 || exponent > kMaxExponentDigits) return false;
  }
  return i == s.size();
}

bool sameDecimalNumber(std::string_view a, std::string_view b) {
  // One buffer for each text, since the parts keep viewing them until the comparison.
  std::string da, db;
  DecimalParts pa, pb;
  if (!decimalParts(a, da, pa) || !decimalParts(b, db, pb)) return false;
  return pa.negative == pb.negative && pa.digits == pb.digits && pa.exponent == pb.exponent;
}

std::string_view shortestText(double v, char (&buf)[kShortestTextSize]) { return format(v, buf); }
std::string_view shortestText(float v, char (&buf)[kShortestTextSize]) { return format(v, buf); }

}  // namespace rows
