// The process's stop request: what SIGTERM, SIGINT and SIGHUP do.
//
// watchStopSignals() blocks the three signals in the calling thread (and so
// in every thread it starts afterwards) and takes them on a thread of its
// own, where nothing needs to be async-signal-safe. Outside a run (no
// RunInProgress alive) a signal ends the process at once by that signal's
// default action, as if no handler were installed. During a run the first
// one becomes the stop request: the run's writes ask stopRequested() at
// their next boundary, finish or undo what is open, and the run ends; its
// sleeps are cut short. A second signal ends the process at once, again by
// the signal's default action (a shell sees 128 + its number), whatever the
// run is doing. A signal that the parent set to be ignored stays ignored.
#pragma once

#include <chrono>
#include <string_view>

namespace base {

// Call once, first thing in main, before any thread is started.
void watchStopSignals();

// True once a signal asked the run to stop; never false again.
bool stopRequested();
// The signal that asked, 0 when none did.
int stopSignal();
// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for another number.
std::string signalName(int sig);

// Marks a run in progress for the scope it is held in: while one is alive,
// the first stop signal asks for a stop instead of ending the process.
class RunInProgress {
 public:
  RunInProgress();
  ~RunInProgress();
  RunInProgress(const RunInProgress&) = delete;
  RunInProgress& operator=(const RunInProgress&) = delete;
};

// Ends the process by `sig`'s default action, from any thread.
[[noreturn]] void endBySignal(int sig);

// Sleeps for `d`, or less once a stop is requested. Returns false when the
// stop cut it short.
bool sleepUnlessStopped(std::chrono::milliseconds d);

}  // namespace base
