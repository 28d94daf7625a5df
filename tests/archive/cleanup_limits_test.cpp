// The paged mode's pure sums: the keys a failed undo left, as ranges; the
// keys one delete transaction may hold under a cluster's write-set limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "mover/copies_cleanup.h"
#include "mover/write_set_limit.h"

namespace {

TEST(CopiesCleanup, KeysAreNamedAsRanges) {
  struct Case {
    std::vector<int64_t> keys;
    std::string ranges;
  } cases[] = {
      {{}, ""},
      {{7}, "7"},
      {{1, 2, 3}, "1-3"},
      {{1, 2, 3, 5, 7, 8}, "1-3, 5, 7-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(mover::keyRanges<int64_t>(c.keys), c.ranges);
}

// A part that fails is tried again up to the limit; the keys of a part that
// never goes are those returned, with the last error.
TEST(CopiesCleanup, APartIsTriedAgainThenItsKeysAreLeft) {
  std::vector<int64_t> keys;
  for (int64_t k = 1; k <= 2500; ++k) keys.push_back(k);
  struct Case {
    const char* name;
    int failuresOfSecondPart;  // the second part (1001-2000) fails that many tries
    size_t left;
    uint64_t removed;
  } cases[] = {
      {"no failure", 0, 0, 2500},
      {"tried again", mover::kCleanupTries - 1, 0, 2500},
      {"given up", mover::kCleanupTries, 1000, 1500},
  };
  for (const auto& c : cases) {
    int failed = 0;
    auto out = mover::removeInParts<int64_t>(
        keys,
        [&](std::span<const int64_t> part) -> base::Result<uint64_t> {
          if (part.front() == 1001 && failed < c.failuresOfSecondPart) {
            ++failed;
            return base::Error{"Deadlock found (1213)"};
          }
          return uint64_t{part.size()};
        },
        [] { return base::Status(); });
    EXPECT_EQ(out.left.size(), c.left) << c.name;
    EXPECT_EQ(out.removed, c.removed) << c.name;
    if (c.left > 0) {
      EXPECT_EQ(mover::keyRanges<int64_t>(out.left), "1001-2000") << c.name;
      EXPECT_EQ(out.error, "Deadlock found (1213)") << c.name;
    }
  }
}

TEST(WriteSetLimit, KeysPerTransactionStayUnderEveryLimit) {
  struct Case {
    const char* name;
    uint64_t maxRows, maxBytes, rowBytes;
    size_t keys;
  } cases[] = {
      {"no limit", 0, 0, 200, 0},
      {"rows", 1500, 0, 200, 746},
      {"rows below the other rows", 10, 0, 200, 1},
      {"bytes", 0, 1000000, 1000, 450},
      {"the smaller of both", 50000, 1000000, 1000, 450},
      {"a row larger than the limit", 0, 1000, 4096, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(mover::keysUnderLimits(c.maxRows, c.maxBytes, c.rowBytes), c.keys) << c.name;
}

}  // namespace
