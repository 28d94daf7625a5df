// Reading what the archiver writes on standard output.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Captures everything written to file descriptor `fd` between construction
// and take() (or destruction).
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string take();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

class StdoutCapture : public FdCapture {
 public:
  StdoutCapture() : FdCapture(1) {}
};

class StderrCapture : public FdCapture {
 public:
  StderrCapture() : FdCapture(2) {}
};

std::string stripColours(const std::string& s);

// The lines of `text`, each without its line end; a last one without a line
// end is left out.
std::vector<std::string> lines(const std::string& text);
// The words of `line`: what stands between its spaces.
std::vector<std::string> words(const std::string& line);

// The output as a list: plain lines as they are; each statement-log entry
// as one item "<kind>[rows:R] Q", where kind is "" for a normal entry,
// "SLOW " for a slow one and "FAIL(<F>) " for a failure entry.
std::vector<std::string> outputItems(const std::string& raw);

// `sql` with each chain of column comparisons between a live and a copy
// table ("`t`.`a` <=> `c`.`a` AND CAST(`t`.`b` AS BINARY) <=> ...") read as
// "<equal>", so that a test can state the rest of the text.
std::string withoutComparisons(const std::string& sql);

}  // namespace testsupport
