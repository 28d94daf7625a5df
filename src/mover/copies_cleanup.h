// The paged modes' undo of their own copies of rows that stay live, when the
// source delete did not go through: part by part, each part in its own
// transaction, a part that fails tried again a few times after growing
// pauses. The keys of the parts that still fail are returned, for the caller
// to name (as key ranges, keyRanges()) and count: they are live and archived.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace mover {

template <class Key>
struct CleanupResult {
  uint64_t removed = 0;
  std::vector<Key> left;  // ascending: keys whose copies stay beside their live rows
  std::string error;      // the last error of a part that failed, empty when none did
};

inline constexpr size_t kCleanupKeysPerPart = 1000;
inline constexpr int kCleanupTries = 4;

// The pause before try `tries` (1 for the second try), growing fourfold.
inline std::chrono::milliseconds cleanupPause(int tries) {
  return std::chrono::milliseconds(100) * (1 << (2 * (tries - 1)));
}

// `removePart(span)` removes the copies of those keys whose live row is
// still there, in its own transaction, returning the copies removed;
// `reopen()` takes the connection again after one was lost. `keys` ascending.
template <class Key, class RemovePart, class Reopen>
CleanupResult<Key> removeInParts(std::span<const Key> keys, RemovePart removePart, Reopen reopen) {
  CleanupResult<Key> out;
  for (size_t from = 0; from < keys.size(); from += kCleanupKeysPerPart) {
    auto part = keys.subspan(from, std::min(kCleanupKeysPerPart, keys.size() - from));
    bool done = false;
    for (int tries = 0; tries < kCleanupTries && !done; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(cleanupPause(tries));
      base::Status opened = reopen();
      if (!opened.ok()) {
        out.error = opened.message();
        continue;
      }
      base::Result<uint64_t> removed = removePart(part);
      if (removed.ok()) {
        out.removed += removed.value();
        done = true;
      } else {
        out.error = removed.message();
      }
    }
    if (!done) out.left.insert(out.left.end(), part.begin(), part.end());
  }
  return out;
}

// "1-1000, 1500, 2001-2400": ascending keys as their runs of consecutive
// values.
template <class Key>
std::string keyRanges(std::span<const Key> keys) {
  std::string text;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(keys[i]);
    if (j > i) text += "-" + std::to_string(keys[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace mover
