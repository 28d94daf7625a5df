#include "base/output.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace base {

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void printLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  writeFd(1, line);
}

void printRaw(std::string_view text) { writeFd(1, text); }

void printErr(std::string_view text) { writeFd(2, text); }

}  // namespace base
