// The texts of the scheduler's errors, whole, with named holes for
// base::fill. A cron error names the offending part: kCronError around one
// of the reasons.
#pragma once

#include <string_view>

namespace schedule::msg {

inline constexpr std::string_view kFieldCount = "expected exactly 5 fields, found {count}: {expr}";
inline constexpr std::string_view kCronError = "{reason}: {part}";
inline constexpr std::string_view kMissingValue = "missing value";
inline constexpr std::string_view kInvalidValue = "invalid value ({value})";
inline constexpr std::string_view kTooManySlashes = "too many slashes";
inline constexpr std::string_view kBadStep = "step of range should be a positive number";
inline constexpr std::string_view kTooManyHyphens = "too many hyphens";
inline constexpr std::string_view kBelowMinimum = "beginning of range ({first}) below minimum ({min})";
inline constexpr std::string_view kAboveMaximum = "end of range ({last}) above maximum ({max})";
inline constexpr std::string_view kBeyondEnd = "beginning of range ({first}) beyond end of range ({last})";
inline constexpr std::string_view kEmptyElement = "empty list element";

// The daemon's schedule.
inline constexpr std::string_view kScheduled = "定时任务启动成功";
inline constexpr std::string_view kCannotSchedule = "添加定时任务出错: {error}\n";

inline constexpr std::string_view kAlreadyRunning = "the scheduler is already running";
inline constexpr std::string_view kCannotStartRun = "cannot start a run: {cause}";

}  // namespace schedule::msg
