// The texts of the fatal stop's report on standard error, whole, with named
// holes for base::fill (base/message.h).
#pragma once

#include <string_view>

namespace base::msg {

// The report: its head, the stopping thread's line, then one line per frame.
// {message}: the stop's message, each of its line ends followed by a tab.
inline constexpr std::string_view kPanicHead = "panic: {message}\n\n";
inline constexpr std::string_view kThreadLine = "thread {tid} [running]:\n";
inline constexpr std::string_view kFrameLine = "\t{frame}\n";
// A frame whose symbols could not be had.
inline constexpr std::string_view kUnknownFrame = "?";

}  // namespace base::msg
