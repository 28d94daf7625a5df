// Test helpers that look at the process from outside the client layer: what
// it wrote to standard error, and its TCP sockets.
#pragma once

#include <string>
#include <vector>

namespace clienttest {

// Sends standard error to a temporary file until stop(); what was written
// meanwhile is returned by stop().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string stop();

 private:
  int saved_ = -1;
  std::string path_;
};

// This process's TCP sockets connected to 127.0.0.1:`port`.
std::vector<int> socketsTo(int port);

}  // namespace clienttest
