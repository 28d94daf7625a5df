// What the archive of one table achieved: the movers fill it in, whoever
// runs them reports it; nothing here prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace mover {

struct TableOutcome {
  std::string table;          // the live table, e.g. "orders"
  uint64_t copied = 0;        // rows stored in the copy table and committed
  uint64_t deleted = 0;       // live rows deleted and committed
  // Rows before the cutoff stay in the live table because something failed
  // (a refused page, a skipped or rolled-back source delete, a failed
  // statement). A table with nothing before the cutoff has left == false.
  bool left = false;
  // Keys left live and archived at once because the undo of this run's
  // copies failed after every try; each was named.
  uint64_t inBoth = 0;
  // A stop asked of the run ended the table before its end: `stayed`, when
  // they could be counted then, are the rows before the cutoff still live.
  bool stopped = false;
  std::optional<uint64_t> stayed;
  std::chrono::steady_clock::duration elapsed{};
  // Of `elapsed`, the time the table's chunks waited for replicas to catch
  // up, and for the primary's load to fall or its cluster to catch up
  // (summed over its workers).
  std::chrono::steady_clock::duration replicaWait{}, loadWait{};
};

}  // namespace mover
