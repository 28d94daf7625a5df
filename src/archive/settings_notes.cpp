/*
 * Prints at most one line per call about settings that this run does not use as written. Neither
 * function reports an error: when the section or the log format cannot be read, it stays silent.
 */
#include "archive/settings_notes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/messages.h"
#include "base/escape.h"
#include "base/message.h"
#include "base/output.h"
#include "mover/binlog_format.h"

namespace archive {

void noteUnusedSettings(const RunContext& run) {
  if (run.settings.archive.mode != ::config::ArchiveMode::Paged) return;
  auto section = run.section();
  if (!section.ok() || !section.value()->Archive) return;
  const ::config::ArchiveInfo& written = *section.value()->Archive;
  std::vector<std::string_view> unused;
  if (!written.Replicas.empty()) unused.push_back(msg::kReplicasKey);
  if (!written.Workers.empty()) unused.push_back(msg::kWorkersKey);
  if (!written.MaxThreadsRunning.empty()) unused.push_back(msg::kMaxThreadsRunningKey);
  if (!written.MaxClusterQueue.empty()) unused.push_back(msg::kMaxClusterQueueKey);
  if (unused.empty()) return;
  std::string keys;
  // The separator goes before every key but the first: two unused keys give key, separator, key.
  for (std::string_view key : unused) keys += (keys.empty() ? "" : std::string(msg::kNameSeparator)) + std::string(key);
  base::printLine(base::fill(msg::kPagedUnused, {{"keys", keys}}));
}

int chunkWorkers(const mover::DbHandle& db, int workers) {
  // A count of 1 or less returns before the server is asked. Comparing with true keeps an
  // unreadable format apart from a known statement format, so only the latter lowers the count.
  if (workers <= 1 || mover::logsStatements(db) != true) return workers;
  base::printLine(base::fill(msg::kStatementBinlogOneWorker,
                             {{"database", base::escaped(db.name())}, {"workers", std::to_string(workers)}}));
  return 1;
}

}  // namespace archive
