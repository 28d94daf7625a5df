#include "base/fatal.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/escape.h"
#include "base/message.h"
#include "base/messages.h"
#include "base/output.h"

namespace base {
namespace {

// backtrace_symbols gives "binary(mangled+0x1f) [0x...]"; demangle the
// middle so the trace reads as C++.
std::string describeFrame(const char* symbol) {
  std::string s(symbol);
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !name) return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

// The report's head: each line of `message` escaped, the lines joined by a
// line break and a tab.
std::string panicHead(std::string_view message) {
  std::string indented;
  for (size_t from = 0; from <= message.size();) {
    const size_t end = std::min(message.find('\n', from), message.size());
    appendEscaped(indented, message.substr(from, end - from));
    if (end == message.size()) break;
    indented += "\n\t";
    from = end + 1;
  }
  return fill(msg::kPanicHead, {{"message", indented}});
}

}  // namespace

void fatalStop(std::string_view message) {
  // The report: the message, then the calling thread's frames.
  std::string out = panicHead(message);
  out += fill(msg::kThreadLine, {{"tid", std::to_string(static_cast<long>(::syscall(SYS_gettid)))}});
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  for (int i = 1; i < n; ++i) {  // frame 0 is fatalStop itself
    out += fill(msg::kFrameLine, {{"frame", symbols ? describeFrame(symbols.get()[i]) : std::string(msg::kUnknownFrame)}});
  }
  writeFd(2, out);
  ::_exit(2);
}

void configurationStop(std::string_view message) {
  writeFd(2, panicHead(message));
  ::_exit(2);
}

}  // namespace base
