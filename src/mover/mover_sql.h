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
  // The rows before the cutoff up to a key (cutoff, up to), read without
  // locks.
  std::string oldCount;
  // The copies of live keys in a key range, each with whether it equals its
  // live row (low, high); locked until the transaction ends.
  std::string copiesInRange;
  // Deletes the live rows before the cutoff in a key range whose copy
  // equals them (low, high, cutoff).
  std::string checkedDelete;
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

  // The statements of a table whose copies the server makes (descSql).
  // One step along the key's index over the rows before the cutoff up to a
  // key: the key `offset` rows on, from the first (cutoff, up to, offset)
  // or after a key (cutoff, after, up to, offset); read without locks.
  std::string partStepFirst, partStepNext;
  // The keys of the live rows before the cutoff up to a key, locked, in
  // key order, by the key's index: the first (cutoff, up to, limit) and
  // those after a key (cutoff, after, up to, limit).
  std::string lockKeysFirst, lockKeysNext;
  // The oldest live row before the cutoff (cutoff, 1), and the live rows at
  // or after a time (time): what the start line and the page lines show.
  std::string oldestRow, countFrom;
  // No row of the live table: its columns as a statement sees them.
  std::string noRows;
  // A key of the copy table in a key range (low, high), read without locks:
  // whether any copy lies among a chunk's keys at all.
  std::string anyCopyInRange;
  // The copies of listed live rows, made by the server from the rows as
  // stored (the keys; `inRange`: the lowest and the highest key before
  // them, the keys' range read along the index and each row tested
  // against the list).
  std::string insertSelect(size_t keys, bool inRange) const;
  // Deletes the listed live rows before the cutoff whose copy equals them
  // (cutoff, then the keys as insertSelect takes them).
  std::string checkedDeleteOfKeys(size_t keys, bool inRange) const;

  std::string copyTable, liveTable, keyColumn;  // quoted
  std::string copyByKey;                       // the index hint of reads of the copy table by key
  std::string columns;                         // the columns the server copies, quoted
  std::string equal, timeColumn;               // the comparison of a copy with its row; the time column
};

MoverSql moverSql(const PairNames& names, std::span<const SharedColumn> shared);

struct TableDesc;
// Every statement of the table `desc` describes, compiled once at its start.
MoverSql descSql(const TableDesc& desc);

// `name` in backticks, a backtick in it doubled.
std::string quoteName(std::string_view name);

}  // namespace mover
