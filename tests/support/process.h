// Runs a built executable as a child process for end-to-end tests: in a
// working directory of its own, with standard output and standard error
// captured separately, and signals sent at chosen moments.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

class Child {
 public:
  // Starts argv[0] (a path) with `argv`, in `cwd`, with the current
  // environment plus `env` (a value of "" unsets the variable).
  Child(std::vector<std::string> argv, const std::string& cwd,
        const std::map<std::string, std::string>& env = {});
  ~Child();  // kills the child if still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until standard output contains `text`; false on timeout or exit.
  bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int sig);
  // Waits for the exit; returns the status as from waitpid, or -1 on
  // timeout (the child is then killed).
  int wait(std::chrono::milliseconds timeout);
  bool running();

  std::string out();
  std::string err();
  pid_t pid() const { return pid_; }

 private:
  void pump(int fd, std::string* sink);
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::mutex mu_;
  std::string out_, err_;
  std::thread outThread_, errThread_;
};

// Exit code of a normally exited child, or 128 + signal number.
int exitCode(int status);

// The environment that starts a child's wall clock at `start` (UTC,
// "YYYY-MM-DD HH:MM:SS") and lets it run on, while waits keep the real
// monotonic clock. libfaketime is preloaded directly rather than through its
// wrapper, so that the child is the program itself and signals reach it.
std::map<std::string, std::string> fakeClockEnv(const std::string& start);

// `env` (a child's environment, fakeClockEnv's or empty) with the run's
// fixed pauses taken out: the 2 s after each table and the 10 s before the
// disconnect return at once (a preloaded library, tests/preload), every
// other sleep stays real. For tests that do not test those pauses.
std::map<std::string, std::string> withoutFixedPauses(std::map<std::string, std::string> env = {});

// Paths of the built executables.
std::string daemonPath();
std::string oncePath();

}  // namespace testsupport
