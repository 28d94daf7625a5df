// The daily job body and the start-up probe, shared by the daemon and the
// one-shot tool.
#pragma once

#include "archive/db_manager.h"

namespace archive {

// ConnectDB, a wait of 10 seconds, DisconnectDB.
void _testDbConn(base::Clock& clock = base::realClock());

// ConnectDB, CopyData, a wait of 10 seconds, DisconnectDB.
RunOutcome runArchiveJob(const RunEnv& env = RunEnv{});

// The daemon's daily job: prints "定时任务开始执行", runs runArchiveJob and
// replaces the metrics file when the configuration names one.
void _startCopyData(const RunEnv& env = RunEnv{});

}  // namespace archive
