// The context of one archive run, passed down explicitly from the entry
// point that builds it to every step of the run.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/result.h"
#include "config/db_config.h"
#include "mover/db_handle.h"

namespace archive {

// What one run works with, built at its start and passed down: the
// configuration loaded for it (its selected section, archive settings, TLS
// settings and timeouts are read from it), the connection set, the clock
// and the pause between tables. The daemon and the one-shot tool build one
// for each run; nothing else holds configuration.
struct RunContext {
  // The configuration loaded last (_loadConfig), and the open handles in
  // `dbs` order (_goConnectDB).
  std::optional<::config::Config> config;
  std::vector<mover::DbHandle> dbList;
  base::Clock* clock = &base::realClock();
  std::chrono::milliseconds tablePause{2000};
  // db-archiver-once --mode: "paged" or "chunked" for this run, in place of
  // the configuration's archive mode; empty keeps the configuration's.
  std::string modeOverride;

  // The selected section of `config`; "config is nil" when none is loaded.
  base::Result<const ::config::ConnectInfo*> section() const;
};

}  // namespace archive
