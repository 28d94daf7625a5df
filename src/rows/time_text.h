// Time text: how DATE, DATETIME and TIMESTAMP values are held in records,
// and the server's own text they are written back as.
//
// A value is held in RFC 3339 form, "YYYY-MM-DDTHH:MM:SS[.frac]+hh:mm": the
// digits the server sent, taken as a wall-clock time of the local zone, and
// that zone's offset at that wall time ("Z" when zero). The fraction appears
// only when non-zero, with at most six digits and trailing zeros cut. The
// server's all-zero value is held as kZeroTimeText.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/value.h"

namespace rows {

inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";
inline constexpr std::string_view kZeroServerTime = "0000-00-00 00:00:00";
// Longest server time text: "YYYY-MM-DD HH:MM:SS.ffffff".
inline constexpr size_t kMaxServerTime = 26;

// The server's all-zero date and time.
bool isZeroTime(const client::TimeValue& t);

// Appends the time text of a DATETIME or TIMESTAMP value, or with
// `dateOnly` of a DATE value (time of day 00:00:00). With `utc` the digits
// are UTC and the offset is "Z": a TIMESTAMP is an instant, and connections
// read and write it with the session time zone +00:00, so that a wall time
// that a daylight-saving change repeats cannot stand for two instants.
void appendTimeText(const client::TimeValue& t, bool dateOnly, std::string& out, bool utc = false);

// Appends a TIME value as "[-]HH:MM:SS", then "." and `decimals` fraction
// digits when the column has 1 to 6 of them. Hours may exceed 23.
void appendClockText(const client::TimeValue& t, unsigned decimals, std::string& out);

// Writes the server's text of the time text `text` into `out`: its digits,
// a blank for the "T" and no offset ('YYYY-MM-DD HH:MM:SS[.frac]'). Returns
// the length, or 0 when `text` is not time text. serverTime maps
// kZeroTimeText to kZeroServerTime; serverDigits takes every text literally
// (for a real 0001-01-01 00:00:00 whose offset was zero).
size_t serverTime(std::string_view text, char (&out)[kMaxServerTime]);
size_t serverDigits(std::string_view text, char (&out)[kMaxServerTime]);

}  // namespace rows
