// The log line writer and the colour codes of the statement log.
#pragma once

#include <string>
#include <string_view>

#include "base/local_time.h"

namespace base::colour {
inline constexpr std::string_view Reset = "\x1b[0m";
inline constexpr std::string_view Red = "\x1b[31m";
inline constexpr std::string_view Green = "\x1b[32m";
inline constexpr std::string_view Yellow = "\x1b[33m";
inline constexpr std::string_view BlueBold = "\x1b[34;1m";
inline constexpr std::string_view Magenta = "\x1b[35m";
inline constexpr std::string_view RedBold = "\x1b[31;1m";
inline constexpr std::string_view MagentaBold = "\x1b[35;1m";
}  // namespace base::colour

namespace base {

// False when the environment holds NO_COLOR, whatever its value (empty
// included): then no line the program writes carries an escape sequence.
bool coloursOn();

// `code` (one of base::colour) when coloursOn(), else "".
std::string_view colourCode(std::string_view code);

// "\r\n" + "YYYY/MM/DD HH:MM:SS " (local time of `at`) + text, plus a line
// feed unless `text` already ends with one.
std::string formatLogLine(SysTime at, std::string_view text);

// Writes formatLogLine(now, text) to standard output in one write.
void writeLogLine(std::string_view text);

}  // namespace base
