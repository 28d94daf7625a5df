/*
 * Starts a program with fork and exec and gathers its two output streams while it runs. One pump
 * thread per pipe appends to out_ or err_ under mu_, so a chatty child does not block on a full
 * pipe. running() is where an exit is normally noticed and the child reaped; wait() and
 * waitForStdout() poll it. reaped_ and status_ are not covered by mu_, so the methods that use
 * them belong to one thread. The environment helpers build maps for the constructor's env.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp() replaces the X's in this buffer, so tmpl holds the real name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "archiver-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all() reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(path_ + "/" + name, std::ios::binary);
  f << content;
}

Child::Child(std::vector<std::string> argv, const std::string& cwd,
             const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these ends out of other children. An inherited write end would hold the
  // pipe open, and the pump would wait for an end that does not come. The dup2() copies on 1 and 2
  // do not carry the flag and survive the exec.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Everything the child needs is made here: between fork and exec the
  // child may not allocate (another thread of this process, a pump of an
  // earlier child, may have held the allocator's lock at the fork).
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) merged.erase(k);
    else merged[k] = v;
  }
  std::vector<std::string> entries;
  for (const auto& [k, v] : merged) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once entries is complete, since a growing vector moves its strings.
  // The same holds for argv below.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // _exit() skips the exit handlers and stdio buffers copied from the parent. A failed chdir and
    // a failed exec both show up as exit code 127.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent's write ends must go, or read() in the pumps would not report the end after the
  // child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  outThread_ = std::thread(&Child::pump, this, outPipe[0], &out_);
  errThread_ = std::thread(&Child::pump, this, errPipe[0], &err_);
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
}

void Child::pump(int fd, std::string* sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    // The lock covers only the append; held across read(), it would block out() and err() while
    // the child is silent.
    std::lock_guard lock(mu_);
    sink->append(buf, static_cast<size_t>(n));
  }
  close(fd);
}

bool Child::waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu_);
      if (out_.find(text) != std::string::npos) return true;
    }
    if (!running()) {
      // The child may have exited with its last output still in the pipe, so the pump gets 50 ms
      // to deliver it before the final look.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(mu_);
      return out_.find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Child::signal(int sig) {
  // Once reaped, the pid may belong to another process. Until then an exited child still holds it,
  // so the signal cannot go astray.
  if (!reaped_) kill(pid_, sig);
}

bool Child::running() {
  if (reaped_) return false;
  int st = 0;
  // Does not block, but does reap: the status can be fetched only once, so it is stored for
  // wait().
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
    return false;
  }
  return true;
}

int Child::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The child is reaped here as well, and status_ keeps its raw status. The -1 is therefore
      // returned only by this call; a later wait() returns the stored status.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      if (outThread_.joinable()) outThread_.join();
      if (errThread_.joinable()) errThread_.join();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joining the pumps means all output has arrived when wait() returns. A repeated call skips the
  // joins.
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
  return status_;
}

std::string Child::out() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Child::err() {
  std::lock_guard lock(mu_);
  return err_;
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::map<std::string, std::string> fakeClockEnv(const std::string& start) {
  return {{"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"},
          {"FAKETIME", "@" + start},
          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
          {"TZ", "UTC"}};
}

std::map<std::string, std::string> withoutFixedPauses(std::map<std::string, std::string> env) {
  // First, so that its sleeps are the ones the binary calls; libfaketime's,
  // when preloaded too, are the next.
  const std::string library = std::string(ARCHIVER_BINARY_DIR) + "/tests/libno_pauses.so";
  // Creates an empty entry if env has none. With fakeClockEnv()'s map the result is this library,
  // a colon, then libfaketime.
  std::string& preload = env["LD_PRELOAD"];
  preload = preload.empty() ? library : library + ":" + preload;
  return env;
}

std::string daemonPath() { return std::string(ARCHIVER_BINARY_DIR) + "/db-archiver"; }
std::string oncePath() { return std::string(ARCHIVER_BINARY_DIR) + "/db-archiver-once"; }

}  // namespace testsupport
