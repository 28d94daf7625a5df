// The texts of the conversions between client values and records, whole,
// with named holes for base::fill.
#pragma once

#include <string_view>

namespace rows::msg {

// A value that does not fit its record field; {reason} is one of the four
// below, {type} the field's type ("int64", "int32", "uint64", "float64",
// "string", "decimal") and {value} the value as read, texts in double quotes.
inline constexpr std::string_view kScanError =
    "Scan error on column index {index}, name \"{column}\": converting {value} to {type}: {reason}";
// The {value} of a text or binary column.
inline constexpr std::string_view kQuotedValue = "\"{value}\"";
inline constexpr std::string_view kInvalidSyntax = "invalid syntax";
inline constexpr std::string_view kOutOfRange = "value out of range";
inline constexpr std::string_view kUnsupportedConversion = "unsupported conversion";
inline constexpr std::string_view kInexact = "value has more digits than a float64 holds";

// Building a page's insert.
inline constexpr std::string_view kNotServerTime =
    "column `{column}` holds \"{text}\", which is not a time read from the server";
inline constexpr std::string_view kTooManyParams =
    "insert into `{table}` would bind {count} values, more than the {max} a statement may carry";
inline constexpr std::string_view kNoRows = "no rows to insert into `{table}`";
inline constexpr std::string_view kRecordOverPacketLimit =
    "record {record} of the page for `{table}` needs {bytes} bytes, more than the server's max_allowed_packet of "
    "{limit}";

}  // namespace rows::msg
