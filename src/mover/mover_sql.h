// The statement texts of the key-range mover for one table pair, built at
// the table's start from the columns both tables hold (schema_check.h).
//
// A copy equals its live row when every shared column compares equal
// NULL-safe (`<=>`), character columns as their bytes. The server makes
// that comparison itself, on the rows as stored, inside the transaction
// that deletes the live rows: no value passes through the client on the way.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "mover/schema_check.h"

namespace mover {

struct PairNames {
  std::string_view live, copy, key, time;
};

struct MoverSql {
  // The highest key before the cutoff, read without locks: the bound of
  // every locking read ("SELECT MAX(`k`) FROM `t` WHERE c < ?").
  std::string maxOldKey;
  // The rows before the cutoff up to a key, and the keys that cut them into
  // parts of even row counts: the lowest, then every n-th in key order
  // (cutoff, up to[, n]); both read without locks.
  std::string oldCount, partKeys;
  // Live rows before the cutoff up to a key, locked, in key order: the
  // first (cutoff, up to, limit) and those after a key (cutoff, after, up
  // to, limit).
  std::string lockFirst, lockNext;
  // The same, read by the key's index whatever the optimizer would pick, so
  // that a read of one key range passes over no row outside it.
  std::string lockFirstByKey, lockNextByKey;
  // The copies of live keys in a key range, each with whether it equals its
  // live row (low, high); locked until the transaction ends.
  std::string copiesInRange;
  // Deletes the live rows before the cutoff in a key range whose copy
  // equals them (low, high, cutoff).
  std::string checkedDelete;
  // The same, the live range first and each copy found by its key.
  std::string checkedDeleteByKey;
  // The live rows in a key range, locked, each with whether it is before
  // the cutoff (cutoff, low, high).
  std::string liveInRange;
  // The purge at the table's start, bounded to true duplicates: copies at or
  // after the oldest time whose live row they equal (oldest time).
  std::string purge;
  // Copies of listed keys: removeCopies(n) for any copy, removeCopiesOfLive(n)
  // only while the key is live.
  std::string removeCopies(size_t keys) const;
  std::string removeCopiesOfLive(size_t keys) const;
  // copiesInRange and liveInRange for listed keys (liveOfKeys: cutoff, then
  // the keys): they lock only the rows of those keys, never one beyond.
  std::string copiesOfKeys(size_t keys) const;
  std::string liveOfKeys(size_t keys) const;

  std::string copyTable, liveTable, keyColumn;  // quoted
  std::string equal, timeColumn;               // the comparison of a copy with its row; the time column
};

MoverSql moverSql(const PairNames& names, std::span<const SharedColumn> shared);

// `name` in backticks, a backtick in it doubled.
std::string quoteName(std::string_view name);

}  // namespace mover
