// Reading what the archiver writes on standard output.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Captures everything written to file descriptor 1 between construction
// and take() (or destruction).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string take();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool taken_ = false;
};

std::string stripColours(const std::string& s);

// The output as a list: plain lines as they are; each statement-log entry
// as one item "<kind>[rows:R] Q", where kind is "" for a normal entry,
// "SLOW " for a slow one and "FAIL(<F>) " for a failure entry.
std::vector<std::string> outputItems(const std::string& raw);

}  // namespace testsupport
