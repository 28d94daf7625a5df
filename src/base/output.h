// Single-write output. Every message and statement-log entry goes out with
// one write(2) so that lines from different places interleave in program
// order and are never split; nothing is buffered in between.
//
// Where the text goes is an Output: standard output and error by default,
// or, for the current thread, the one a ScopedOutput installed (a run's
// output, a database's prefixed output, a test's capture).
#pragma once

#include <string>
#include <string_view>

namespace base {

// Writes all of `text` to `fd`, retrying only on EINTR and short writes.
// Errors are ignored: output must never fail the program.
void writeFd(int fd, std::string_view text);

// Where messages go. write() takes a whole text meant for one write(2) of
// descriptor 1 (standard output) or 2 (standard error); it may be called
// from several threads at once.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(int fd, std::string_view text) = 0;
};

// The process's standard output and error, each text in one write(2).
Output& standardOutput();

// The current thread's output: the innermost ScopedOutput's, else
// standardOutput().
Output& currentOutput();

// Installs `out` as the current thread's output for its lifetime, and
// restores the one before. `out` must outlive it. A thread started for a
// piece of work installs the output of the thread that started it.
class ScopedOutput {
 public:
  explicit ScopedOutput(Output& out);
  ~ScopedOutput();
  ScopedOutput(const ScopedOutput&) = delete;
  ScopedOutput& operator=(const ScopedOutput&) = delete;

 private:
  Output* previous_;
};

// Puts `prefix` before every line of what it writes, a line being what
// follows a line feed or the text's start (a text's leading "\r\n" stays
// ahead of it), and passes the text on in one write to `to`, which must
// outlive it. A line that already begins with `prefix` is left as it is.
class PrefixedOutput : public Output {
 public:
  PrefixedOutput(Output& to, std::string prefix) : to_(to), prefix_(std::move(prefix)) {}
  void write(int fd, std::string_view text) override;

 private:
  Output& to_;
  std::string prefix_;
};

// A program message on the current output: `text` plus a line feed, one write.
void printLine(std::string_view text);

// `text` to the current output's standard output as it is (one write).
void printRaw(std::string_view text);

// `text` to the current output's standard error as it is (one write).
void printErr(std::string_view text);

}  // namespace base
