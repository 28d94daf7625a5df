// Decimal number texts.
//
// Shortest decimal text of a floating-point value: the fewest digits that
// read back to the same value, in plain form such as "10.5" or "0.0001", and
// in exponent form such as "1.234567e+06" or "1e-05" (at least two exponent
// digits) when the decimal exponent is below -4 or at least 6.
//
// Decimal number text: an optional sign, digits with an optional point
// (at least one digit), and an optional exponent, e.g. "-12.50", ".5",
// "1.234567e+06"; nothing else around it.
#pragma once

#include <string>
#include <string_view>

namespace rows {

// Room for the longest text (a double's 17 digits, sign, point, exponent).
inline constexpr size_t kShortestTextSize = 32;

// The text of `v`, written into `buf`. A FLOAT column's values are passed as
// float: their text is that of the single-precision value ("1.1", not
// "1.100000023841858").
std::string_view shortestText(double v, char (&buf)[kShortestTextSize]);
std::string_view shortestText(float v, char (&buf)[kShortestTextSize]);

// Whether `s` is a decimal number text.
bool isDecimalText(std::string_view s);

// Whether two decimal number texts spell the same number, exactly, however
// written: "10.50", "10.5", "+1.05e1" and "1050e-2" do; "-0" and "0.00" do.
// False when either is not a decimal number text.
bool sameDecimalNumber(std::string_view a, std::string_view b);

}  // namespace rows
