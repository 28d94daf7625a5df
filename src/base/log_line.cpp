#include "base/log_line.h"

#include "base/output.h"

namespace base {

std::string formatLogLine(SysTime at, std::string_view text) {
  std::string line;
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
