// The daily job body and the start-up probe, shared by the daemon and the
// one-shot tool.
#pragma once

#include "archive/db_manager.h"

namespace archive {

// ConnectDB, a wait of 10 seconds, DisconnectDB.
void _testDbConn(RunContext& run);

// ConnectDB, CopyData, a wait of 10 seconds, DisconnectDB; `run` keeps the
// configuration loaded for it. A run a signal stopped skips the wait.
RunOutcome runArchiveJob(RunContext& run);

// The daemon's daily job: prints "定时任务开始执行", runs runArchiveJob and
// replaces the metrics file when the configuration names one.
void _startCopyData(RunContext& run);

}  // namespace archive
