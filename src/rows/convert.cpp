/*
 * Turns one value of a binary result row into a record field. The column type is first reduced to
 * a Kind, then the type behind the field pointer picks a converter, which chooses its path by
 * Kind. Converters report failure as a pointer to a fixed reason text and success as nullptr;
 * convertColumn has the full error built only when a reason comes back. Integer fields go through
 * a 128-bit number that holds signed and unsigned values alike, so their range is checked once, at
 * the end.
 */
#include "rows/convert.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "base/escape.h"
#include "base/message.h"
#include "rows/messages.h"
#include "rows/number_text.h"
#include "rows/time_text.h"

namespace rows {

namespace {

enum class Kind { Bytes, Integer, Decimal, Float, DateTime, Date, Time, Bit };

// Integer types are recognised first by the client's own test. Any type not listed falls to Bytes,
// so a new column type is treated as text until it gets a case here.
Kind kindOf(client::ColumnType type) {
  if (client::isIntegerType(type)) return Kind::Integer;
  switch (type) {
    case client::ColumnType::Decimal:
    case client::ColumnType::NewDecimal:
      return Kind::Decimal;
    case client::ColumnType::Float:
    case client::ColumnType::Double:
      return Kind::Float;
    case client::ColumnType::DateTime:
    case client::ColumnType::DateTime2:
    case client::ColumnType::Timestamp:
    case client::ColumnType::Timestamp2:
      return Kind::DateTime;
    case client::ColumnType::Date:
    case client::ColumnType::NewDate:
      return Kind::Date;
    case client::ColumnType::Time:
    case client::ColumnType::Time2:
      return Kind::Time;
    case client::ColumnType::Bit:
      return Kind::Bit;
    default:
      return Kind::Bytes;
  }
}

// Reasons of a failed conversion.
constexpr const char* kSyntax = msg::kInvalidSyntax.data();
constexpr const char* kRange = msg::kOutOfRange.data();
constexpr const char* kUnsupported = msg::kUnsupportedConversion.data();
constexpr const char* kInexact = msg::kInexact.data();

// Integers of every column and field width fit here.
using Wide = __int128;

// A FLOAT is narrowed before formatting: 1.1 read as FLOAT would otherwise print as the double
// 1.100000023841858. Keep `buf` alive for as long as the returned view is used.
std::string_view floatText(const client::ColumnValue& v, char (&buf)[kShortestTextSize]) {
  if (v.meta->type == client::ColumnType::Float) return shortestText(static_cast<float>(v.d), buf);
  return shortestText(v.d, buf);
}

// The value of BIT bytes, most significant first.
const char* bitValue(std::string_view bytes, uint64_t& out) {
  out = 0;
  for (unsigned char b : bytes) {
    // Tested before the shift, because a set top byte would be pushed out by the next one. Leading
    // zero bytes cost nothing, so the limit is on the value, not on the length. Bytes 01 02 give
    // 258.
    if (out >> 56) return kRange;
    out = (out << 8) | b;
  }
  return nullptr;
}

// A decimal integer with an optional sign, nothing else around it.
const char* parseWhole(std::string_view s, Wide& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kSyntax;
  // 2^64 lies just past every 64-bit field. Once `v` exceeds it no more digits are added, so `v`
  // itself cannot overflow however long the text is. 2^64 itself gets through here and is refused
  // by intoInteger.
  const Wide limit = Wide(1) << 64;
  Wide v = 0;
  bool overflow = false;
  for (char c : s) {
    // Still checked after an overflow, so a long run of digits ending in a letter is reported as
    // bad syntax, not as out of range.
    if (c < '0' || c > '9') return kSyntax;
    if (!overflow) v = v * 10 + (c - '0');
    overflow = overflow || v > limit;
  }
  if (overflow) return kRange;
  out = negative ? -v : v;
  return nullptr;
}

// A decimal number as text, nearest double; an optional leading "+".
const char* parseNumber(std::string_view s, double& out) {
  // std::from_chars does not accept a leading "+", so it is dropped first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return kSyntax;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars gives this same code for too large and too small and leaves `out` untouched, so
  // strtod decides: "1e400" becomes infinite and fails, "1e-400" becomes 0. The copy into a
  // std::string supplies the terminator strtod needs.
  if (res.ec == std::errc::result_out_of_range && res.ptr == s.data() + s.size()) {
    // Too small to be anything but zero is zero; only too large fails.
    const double v = std::strtod(std::string(s).c_str(), nullptr);
    if (std::isinf(v)) return kRange;
    out = v;
    return nullptr;
  }
  // Stopping short of the end means trailing characters, as in "1.5x".
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return kSyntax;
  return nullptr;
}

// The text a text field would get; never fails.
void appendText(const client::ColumnValue& v, Kind kind, std::string& out) {
  char buf[kShortestTextSize];
  switch (kind) {
    case Kind::Bytes:
    case Kind::Decimal:
    case Kind::Bit:
      out.append(v.bytes);
      return;
    case Kind::Integer: {
      auto res = v.meta->isUnsigned ? std::to_chars(buf, buf + sizeof buf, v.u) : std::to_chars(buf, buf + sizeof buf, v.i);
      out.append(buf, res.ptr);
      return;
    }
    case Kind::Float:
      out.append(floatText(v, buf));
      return;
    case Kind::DateTime:
      appendTimeText(v.time, false, out,
                     v.meta->type == client::ColumnType::Timestamp || v.meta->type == client::ColumnType::Timestamp2);
      return;
    case Kind::Date:
      appendTimeText(v.time, true, out);
      return;
    case Kind::Time:
      appendClockText(v.time, v.meta->decimals, out);
      return;
  }
}

// Gives the whole number without regard to the field's width; intoInteger applies that. DECIMAL
// text goes through parseWhole too, so "12" passes but "12.00" fails at the point.
const char* wholeOf(const client::ColumnValue& v, Kind kind, Wide& out) {
  char buf[kShortestTextSize];
  switch (kind) {
    case Kind::Integer:
      out = v.meta->isUnsigned ? Wide(v.u) : Wide(v.i);
      return nullptr;
    case Kind::Bytes:
    case Kind::Decimal:
      return parseWhole(v.bytes, out);
    case Kind::Float:
      // Through the shortest text, so that only whole values in plain form
      // (below one million) pass.
      return parseWhole(floatText(v, buf), out);
    case Kind::Bit: {
      uint64_t bits = 0;
      const char* err = bitValue(v.bytes, bits);
      out = bits;
      return err;
    }
    default:
      return kUnsupported;
  }
}

// A DECIMAL goes into a double only when the double's shortest text is the
// same number: the copy then stores exactly the digits that were read.
const char* exactNumberOf(const client::ColumnValue& v, double& out) {
  // The parse rounds to the nearest double, and the comparison below then detects any loss: "0.30"
  // gives 0.3, the same number, while 9007199254740993 becomes 9007199254740992 and is refused as
  // inexact.
  if (const char* err = parseNumber(v.bytes, out)) return err;
  char buf[kShortestTextSize];
  return sameDecimalNumber(v.bytes, shortestText(out, buf)) ? nullptr : kInexact;
}

const char* numberOf(const client::ColumnValue& v, Kind kind, double& out) {
  char buf[kShortestTextSize];
  switch (kind) {
    case Kind::Integer:
      out = v.meta->isUnsigned ? static_cast<double>(v.u) : static_cast<double>(v.i);
      return nullptr;
    case Kind::Bytes:
      return parseNumber(v.bytes, out);
    case Kind::Decimal:
      return exactNumberOf(v, out);
    case Kind::Float:
      // A FLOAT's value is the one its text spells ("1.1" gives 1.1).
      if (v.meta->type == client::ColumnType::Float) return parseNumber(floatText(v, buf), out);
      out = v.d;
      return nullptr;
    default:
      return kUnsupported;
  }
}

const char* decimalOf(const client::ColumnValue& v, Kind kind, records::Decimal& out) {
  // Cleared before the check, so a refused value leaves an empty text here and not the previous
  // row's number.
  out.text.clear();
  switch (kind) {
    case Kind::Bytes:
    case Kind::Decimal:
      if (!isDecimalText(v.bytes)) return kSyntax;
      out.text.append(v.bytes);
      return nullptr;
    case Kind::Integer:
    case Kind::Float:
      appendText(v, kind, out.text);
      return nullptr;
    default:
      return kUnsupported;
  }
}

template <class T>
const char* intoInteger(const client::ColumnValue& v, Kind kind, T& out) {
  Wide w = 0;
  if (const char* err = wholeOf(v, kind, w)) return err;
  // Compared in 128 bits before the cast, so nothing wraps: -1 is refused for a uint64 field and
  // 2147483648 for an int32 one.
  if (w < Wide(std::numeric_limits<T>::min()) || w > Wide(std::numeric_limits<T>::max())) return kRange;
  out = static_cast<T>(w);
  return nullptr;
}

const char* typeName(const FieldRef& field) {
  // Indexed by the variant's alternative, so the names must stay in the order of FieldRef.
  static constexpr const char* kNames[] = {"int64", "int32", "uint64", "float64", "string", "decimal"};
  return kNames[field.index()];
}

base::Error scanError(const client::ColumnValue& v, Kind kind, size_t index, const FieldRef& field,
                      const char* reason) {
  std::string value;
  if (kind == Kind::Bit) {
    uint64_t bits = 0;
    bitValue(v.bytes, bits);
    value = std::to_string(bits);
  } else {
    appendText(v, kind, value);
    // The row's own bytes, escaped: the error is shown in a line.
    if (kind == Kind::Bytes) value = base::fill(msg::kQuotedValue, {{"value", base::escaped(value)}});
  }
  return base::Error{base::fill(msg::kScanError, {{"index", std::to_string(index)},
                                                  {"column", base::escaped(v.meta->name)},
                                                  {"value", value},
                                                  {"type", typeName(field)},
                                                  {"reason", reason}})};
}

}  // namespace

// TIME is left out on purpose of the conversion to server digits: its clock text is bound by the
// insert as it stands.
bool isTemporal(client::ColumnType type) {
  const Kind kind = kindOf(type);
  return kind == Kind::DateTime || kind == Kind::Date;
}

base::Status convertColumn(const client::ColumnValue& value, size_t index, FieldRef field) {
  // A NULL succeeds without touching the field. readField handles NULL before calling here, since
  // only it can reach the record's `nulls`.
  if (value.null) return {};
  const Kind kind = kindOf(value.meta->type);
  const char* err = std::visit(
      [&](auto* out) -> const char* {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out->clear();
          appendText(value, kind, *out);
          return nullptr;
        } else if constexpr (std::is_same_v<T, double>) {
          return numberOf(value, kind, *out);
        } else if constexpr (std::is_same_v<T, records::Decimal>) {
          return decimalOf(value, kind, *out);
        } else {
          // Takes the three remaining alternatives: int64, int32 and uint64.
          return intoInteger(value, kind, *out);
        }
      },
      field);
  if (err) return scanError(value, kind, index, field, err);
  return {};
}

}  // namespace rows
