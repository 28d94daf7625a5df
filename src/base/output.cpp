/*
 * Carries each text to a descriptor through a sink chosen per thread. The print functions look up
 * currentOutput() at every call, so a ScopedOutput redirects them on its own thread only. A
 * PrefixedOutput rewrites the text and hands it to the sink it wraps; the default sink ends in
 * writeFd().
 */
#include "base/output.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace base {

namespace {

class StandardOutput : public Output {
 public:
  void write(int fd, std::string_view text) override { writeFd(fd, text); }
};

thread_local Output* current = nullptr;

}  // namespace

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

Output& standardOutput() {
  static StandardOutput out;
  return out;
}

Output& currentOutput() { return current ? *current : standardOutput(); }

ScopedOutput::ScopedOutput(Output& out) : previous_(current) { current = &out; }
// Scopes on one thread must end in reverse order of their start, or `current` may keep pointing at
// an Output that is gone.
ScopedOutput::~ScopedOutput() { current = previous_; }

void PrefixedOutput::write(int fd, std::string_view text) {
  std::string out;
  out.reserve(text.size() + prefix_.size() * 2);
  // A statement-log entry starts with "\r\n": the prefix goes after it.
  if (text.starts_with("\r\n")) {
    out.append("\r\n");
    text.remove_prefix(2);
  }
  // With the prefix "shop2: ", "a\nb\n" becomes "shop2: a\nshop2: b\n": the loop ends at the last
  // line feed, so no prefix trails it.
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    // A line that names its own database first reads "shop2: ...", not
    // "shop2: shop2: ...".
    if (lineStart && !text.substr(i).starts_with(prefix_)) out.append(prefix_);
    out.push_back(text[i]);
    lineStart = text[i] == '\n';
  }
  to_.write(fd, out);
}

void printLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  currentOutput().write(1, line);
}

void printRaw(std::string_view text) { currentOutput().write(1, text); }

void printErr(std::string_view text) { currentOutput().write(2, text); }

}  // namespace base
