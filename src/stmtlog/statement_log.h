// The statement log: one entry on standard output per statement that the
// handle's level, the statement's outcome and its duration call for.
//
// This module only formats what it is given; timing the statement, counting
// its rows and collecting its error are the statement runner's job. Writing
// an entry never fails: the log has no error of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "client/value.h"
#include "stmtlog/messages.h"

namespace stmtlog {

// The log level of a handle. Handles open at Warn; debug mode is Info.
enum class Level : int { Silent = 1, Error = 2, Warn = 3, Info = 4 };

// A statement that took longer than this (strictly) is slow.
inline constexpr std::chrono::milliseconds kSlowThreshold{200};

using msg::kRecordNotFound;

// How one statement ended. `rows` is what the entry reports: the caller
// passes 0 for a read that failed. `error` is meaningful only when `failed`.
struct Outcome {
  std::chrono::nanoseconds elapsed{0};
  int64_t rows = 0;
  bool failed = false;
  std::string error;
};

// `sql` with each "?", left to right, replaced by the next value: text in
// single quotes with inner single quotes doubled, and control characters
// escaped (\n, \r, \t, else \xHH for each byte of a C0 or C1 control or
// DEL) so that one value never spans lines or sends a control sequence;
// nothing else is escaped;
// integers in decimal, doubles in the shortest fixed-point form that reads
// back to the same double (never an exponent), Null as NULL. A "?" beyond
// the last value stays as it is.
std::string inlineValues(std::string_view sql, std::span<const client::Param> params);

// The entry text handed to the log line writer, or nullopt when the level
// and outcome call for no entry. The first rule that applies decides:
// Silent -> none; failed at Error or above -> failure entry; slower than
// kSlowThreshold at Warn or above -> slow entry; Info -> normal entry;
// otherwise none. The statement text with values is built only for an entry.
std::optional<std::string> formatEntry(Level level, const std::source_location& where,
                                       const Outcome& outcome, std::string_view sql,
                                       std::span<const client::Param> params);

// formatEntry, and base::writeLogLine of the entry when there is one.
void record(Level level, const std::source_location& where, const Outcome& outcome,
            std::string_view sql, std::span<const client::Param> params);

// One failure text from two errors of the same statement: "first; second".
std::string joinErrors(std::string_view first, std::string_view second);

}  // namespace stmtlog
