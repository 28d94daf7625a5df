// The context of one archive run, passed down explicitly from the entry
// point that builds it to every step of the run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/output.h"
#include "base/result.h"
#include "config/db_config.h"
#include "mover/db_handle.h"
#include "archive/connect_settings.h"

namespace archive {

// What a run takes from its configuration, derived once when the
// configuration is loaded (_useConfig) and read from here ever after.
struct RunSettings {
  // The selected section's `archive:` key, with the run's mode override in
  // place of its mode; the defaults when no configuration is loaded.
  ::config::ArchiveSettings archive;
  // The section's TLS settings and timeouts, for every connection the run
  // makes: the databases' pools, their locks, the replica watch.
  ConnectSettings connect;
};

// What one run works with, built at its start and passed down: the
// configuration loaded for it and the settings derived from it, the
// connection set, the clock, the pause between tables and where its lines
// go. The daemon and the one-shot tool build one for each run; nothing else
// holds configuration.
struct RunContext {
  // The configuration loaded last (_loadConfig, _useConfig), and the open
  // handles in `dbs` order (_goConnectDB).
  std::optional<::config::Config> config;
  RunSettings settings;
  std::vector<mover::DbHandle> dbList;
  base::Clock* clock = &base::realClock();
  std::chrono::milliseconds tablePause{2000};
  // db-archiver-once --mode: "paged" or "chunked" for this run, in place of
  // the configuration's archive mode; empty keeps the configuration's.
  // Applied when the configuration is loaded.
  std::string modeOverride;
  // Where the run's lines and statement-log entries go: every step of the
  // run installs it for its thread (useOutput), and a database archived
  // beside others writes to it through its own prefix. Must outlive the run.
  base::Output* output = &base::standardOutput();

  // The selected section of `config`; "config is nil" when none is loaded.
  base::Result<const ::config::ConnectInfo*> section() const;
};

// Installs `run`'s output for the calling thread for the scope it is held in:
//   const base::ScopedOutput out = useOutput(run);
inline base::ScopedOutput useOutput(const RunContext& run) { return base::ScopedOutput(*run.output); }

}  // namespace archive
