/*
 * Points fd 1 at a pipe and lets a thread cut what arrives into lines, each stamped when its
 * read() returned. Only that thread touches partial_ and lines_ until take() has joined it. A
 * second take(), such as the destructor's after an explicit one, gives an empty list.
 */
#include "load/timed_output.h"

#include <unistd.h>

#include <cerrno>

#include <stdexcept>

#include "support/output.h"

namespace loadtest {

TimedOutput::TimedOutput() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  read_ = fds[0];
  saved_ = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);  // fd 1 is now the only write end: restoring it ends the pipe
  reader_ = std::thread([this] { drain(); });
}

TimedOutput::~TimedOutput() { take(); }

void TimedOutput::drain() {
  char buf[65536];
  for (;;) {
    ssize_t n = read(read_, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const Clock::time_point at = Clock::now();
    partial_.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines_.push_back({at, testsupport::stripColours(partial_.substr(start, nl - start))});
    }
    partial_.erase(0, start);
  }
  if (!partial_.empty()) lines_.push_back({Clock::now(), testsupport::stripColours(partial_)});
}

std::vector<TimedLine> TimedOutput::take() {
  if (taken_) return {};
  taken_ = true;
  // This comes before the join: drain() returns once read() gives 0, which needs the write end on
  // fd 1 gone.
  dup2(saved_, 1);
  close(saved_);
  reader_.join();
  close(read_);
  return std::move(lines_);
}

}  // namespace loadtest
