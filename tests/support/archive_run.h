// One whole archive run in this process over one database, for the tests
// that link the archive layer: the configuration decoded from a text, the
// clock fixed at 2026-12-20 04:00 UTC, no pauses, standard output captured.
// Header-only, so that the support library itself needs no archive layer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive/db_manager.h"
#include "config/db_config.h"
#include "support/output.h"

namespace testsupport {

// Runs of these tests happen at one moment and do not pause.
class FixedRunClock final : public base::Clock {
 public:
  base::SysTime now() override {
    using namespace std::chrono;
    return sys_days(year(2026) / 12 / 20) + hours(4);
  }
  void sleepFor(std::chrono::milliseconds) override {}
};

struct InProcessRun {
  std::string out;  // standard output: messages and statement-log entries
  archive::RunOutcome outcome;
};

// The run over database `name` at `connectionString` with the configuration
// `yaml`; `modeOverride` is the one-run mode, `level` the handle's log level;
// the movers' statements go through `runner` when one is given.
inline InProcessRun runArchiveOver(const std::string& yaml, const std::string& connectionString,
                                   const std::string& name, const std::string& modeOverride = "",
                                   stmtlog::Level level = stmtlog::Level::Warn,
                                   mover::StatementRunner* runner = nullptr) {
  InProcessRun r;
  auto cfg = config::decodeConfig(yaml);
  EXPECT_TRUE(cfg.ok()) << cfg.message();
  auto pool = client::Pool::open(connectionString);
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!cfg.ok() || !pool.ok()) return r;
  FixedRunClock clock;
  archive::RunContext env;
  env.clock = &clock;
  env.modeOverride = modeOverride;
  archive::_useConfig(env, cfg.value());
  {
    StdoutCapture capture;
    mover::DbHandle handle(pool.value(), name, level);
    env.dbList = {runner ? handle.withRunner(*runner) : handle};
    r.outcome = archive::copyDataWith(env);
    env.dbList.clear();
    r.out = capture.take();
  }
  env.config.reset();
  pool.value()->close();
  return r;
}

}  // namespace testsupport
