/*
 * Builds time-stamped log lines and hands each to the current output as a single string.
 */
#include "base/log_line.h"

#include <cstdlib>

#include "base/output.h"

namespace base {

bool coloursOn() { return std::getenv("NO_COLOR") == nullptr; }

std::string_view colourCode(std::string_view code) { return coloursOn() ? code : std::string_view(); }

std::string formatLogLine(SysTime at, std::string_view text) {
  std::string line;
  // Room for the 2-byte line break, 19-character stamp, space and closing line feed: 23 bytes
  // beyond the text.
  line.reserve(text.size() + 24);
  line += "\r\n";
  line += logStamp(at);
  line += ' ';
  line += text;
  if (text.empty() || text.back() != '\n') line += '\n';
  return line;
}

void writeLogLine(std::string_view text) {
  currentOutput().write(1, formatLogLine(std::chrono::system_clock::now(), text));
}

}  // namespace base
