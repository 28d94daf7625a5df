// db-archiver-once end to end: the built tool started in a working
// directory of its own that holds the db_config.yml it is given, and how it
// ended.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

// How a run of the tool ended.
struct Finished {
  int code = -1;  // the exit code; -1 when it did not end in time (it was killed)
  std::string out, err;
  // The last line of standard output, without its line end; "" for none.
  std::string lastLine() const;
};

// db-archiver-once with `args`, started at once in a fresh working
// directory holding `yaml` as db_config.yml, with `env` added to its
// environment (as Child takes it).
class OnceRun {
 public:
  explicit OnceRun(const std::string& yaml, std::vector<std::string> args = {},
                   const std::map<std::string, std::string>& env = {});
  const TempDir& dir() const { return dir_; }
  // Waits for the end, `limit` at the most.
  Finished finish(std::chrono::milliseconds limit = std::chrono::seconds(120));

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
};

}  // namespace testsupport
