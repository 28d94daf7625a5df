// Standard output captured line by line, each line stamped with the moment
// it was written, so that the time between statement-log entries can be
// read back.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loadtest {

using Clock = std::chrono::steady_clock;

struct TimedLine {
  Clock::time_point at;  // when the write that ended the line arrived
  std::string text;      // colour codes removed, without the line feed
};

// Redirects file descriptor 1 into a pipe from construction until take()
// (or destruction); a thread of its own drains the pipe as writes arrive.
// Lines written back to back may share one stamp.
class TimedOutput {
 public:
  TimedOutput();
  ~TimedOutput();
  TimedOutput(const TimedOutput&) = delete;
  TimedOutput& operator=(const TimedOutput&) = delete;

  // Restores standard output and returns every line written meanwhile.
  std::vector<TimedLine> take();

 private:
  void drain();

  int saved_ = -1;
  int read_ = -1;
  bool taken_ = false;
  std::string partial_;
  std::vector<TimedLine> lines_;
  std::thread reader_;
};

}  // namespace loadtest
