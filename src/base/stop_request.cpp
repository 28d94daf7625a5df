#include "base/stop_request.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace base {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often a sleep looks at the request: short enough for the run to end
// promptly, long enough to cost nothing.
constexpr std::chrono::milliseconds kSleepSlice{50};

std::atomic<int> runsInProgress{0};
std::atomic<int> requestedBy{0};

// Whether the parent left `sig` ignored: then it stays so.
bool ignored(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void takeSignals(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // Outside a run, and at a second signal, nothing is waited for. A
    // signal while a run is just ending may find it gone: it ends the
    // process then, which is what it asked for.
    if (runsInProgress.load() == 0) endBySignal(sig);
    int none = 0;
    if (!requestedBy.compare_exchange_strong(none, sig)) endBySignal(sig);
  }
}

}  // namespace

void watchStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals)
    if (!ignored(sig)) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] { takeSignals(set); }).detach();
}

bool stopRequested() { return requestedBy.load() != 0; }
int stopSignal() { return requestedBy.load(); }

std::string signalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal " + std::to_string(sig);
}

RunInProgress::RunInProgress() { ++runsInProgress; }
RunInProgress::~RunInProgress() { --runsInProgress; }

void endBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Directed at this thread, where it is no longer blocked: its default
  // action ends the process.
  raise(sig);
  _exit(128 + sig);
}

bool sleepUnlessStopped(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (stopRequested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSleepSlice, until - now));
  }
}

}  // namespace base
