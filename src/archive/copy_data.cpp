#include "archive/copy_data.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "rows/insert_builder.h"
#include "records/orders.h"
#include "rows/page_reader.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"
#include "archive/schema_check.h"
#include "archive/traced.h"

namespace archive {

std::string cutoffText(base::SysTime timeNow) {
  std::time_t t = std::chrono::system_clock::to_time_t(timeNow);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

constexpr int64_t kPageSize = 1000;

// What differs between the archivers beyond the table pair itself.
struct ArchiverTraits {
  bool debugOldest;    // the oldest-row query always leaves an entry
  bool announceStart;  // prints "copy orders from: <deleteTime>"
};

// The statement texts of one table pair, built once.
struct Statements {
  std::string oldest, purge, count, firstPage, nextPage, sourceDelete;
};

template <class Table>
const Statements& statementsFor() {
  static const Statements s = [] {
    const std::string src = "`" + std::string(Table::Source::TableName()) + "`";
    const std::string copy = "`" + std::string(Table::Copy::TableName()) + "`";
    const std::string key = "`" + std::string(Table::keyColumn) + "`";
    const std::string c(Table::timeColumn);
    Statements st;
    st.oldest = "SELECT * FROM " + src + " WHERE " + c + " < ? ORDER BY " + c + " asc," + src + "." +
                key + " LIMIT ?";
    // Only copies whose live row is still there are duplicates of rows the
    // pages are about to copy again; any other copy row is the only one left.
    st.purge = "DELETE FROM " + copy + " WHERE " + c + " >= ? AND " + key + " IN (SELECT " + key +
               " FROM " + src + ")";
    st.count = "SELECT count(*) FROM " + src + " WHERE " + c + " >= ?";
    // Key order keeps the pages disjoint and together complete.
    st.firstPage = "SELECT * FROM " + src + " WHERE " + c + " < ? ORDER BY " + src + "." + key + " LIMIT ?";
    st.nextPage = st.firstPage + " OFFSET ?";
    st.sourceDelete = "DELETE FROM " + src + " WHERE " + c + " < ?";
    return st;
  }();
  return s;
}

// Reads the single count(*) value of a result.
class CountReader final : public client::RowReader {
 public:
  int64_t value = 0;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (!row.empty() && !row[0].null) value = row[0].meta->isUnsigned ? static_cast<int64_t>(row[0].u) : row[0].i;
    return {};
  }
};

std::string pageLine(int64_t index, const std::string& timeNow, std::string_view table, size_t count,
                     int64_t totalCount) {
  return "index: " + std::to_string(index) + ", timeNow: " + timeNow + " ," + std::string(table) +
         " count: " + std::to_string(count) + ", totalCount: " + std::to_string(totalCount) + "\n";
}

template <class Table>
class TableArchiver {
  using Source = typename Table::Source;
  using Copy = typename Table::Copy;

 public:
  TableArchiver(const DbHandle& db, ArchiverTraits traits) : db_(db), traits_(traits) {}

  TableOutcome archive(base::SysTime timeNow) {
    const Statements& st = statementsFor<Table>();
    const std::string cutoff = cutoffText(timeNow);
    const std::string_view table = Source::TableName();
    const auto began = Stopwatch::now();
    TableOutcome outcome;
    outcome.table = std::string(table);
    auto done = [&]() -> TableOutcome {
      outcome.elapsed = Stopwatch::now() - began;
      return outcome;
    };

    // The oldest row before the cutoff; none (or a failed read) ends the table.
    auto started = Stopwatch::now();
    rows::PageReader<Source> oldest;
    client::Param oldestArgs[] = {client::Param::str(cutoff), client::Param::int64(1)};
    auto found = tracedFirst(traits_.debugOldest ? db_.debug() : db_, started, st.oldest, oldestArgs, oldest);
    if (!found.ok() || oldest.rows().empty()) {
      base::printLine("no " + std::string(table) + " data");
      // A failed read may hide rows: only "no row" is nothing to do.
      outcome.left = !found.ok() && found.code() != base::Code::NotFound;
      return done();
    }
    if (!columnsAllowArchive<Table>(db_)) {
      outcome.left = true;
      return done();
    }
    const std::string deleteTime = records::timeText<Table>(oldest.rows().front());
    if (traits_.announceStart) base::printLine("copy orders from: " + deleteTime);
    // The server compares the digits that were read; the offset in the held
    // text would be dropped by MariaDB and shifted by MySQL 8.
    const std::string deleteDigits = oldest.serverText(Table::timeColumn, deleteTime);

    started = Stopwatch::now();
    client::Param purgeArgs[] = {client::Param::str(deleteDigits)};
    (void)tracedWrite(db_.debug(), started, st.purge, purgeArgs);

    started = Stopwatch::now();
    CountReader counter;
    client::Param countArgs[] = {client::Param::str(deleteDigits)};
    auto counted = tracedQuery(db_.debug(), started, st.count, countArgs, counter);
    const int64_t totalCount = counted.ok() ? counter.value : 0;

    PagesOutcome pages = copyPages(cutoff, 0, totalCount);
    outcome.copied = pages.copied;
    auto deleted = deleteSource(cutoff, pages);
    outcome.deleted = deleted.ok() ? deleted.value() : 0;
    outcome.left = !deleted.ok();
    return done();
  }

  PagesOutcome copyPages(const std::string& timeNow, int64_t index, int64_t totalCount) {
    const Statements& st = statementsFor<Table>();
    const std::string_view table = Source::TableName();
    PagesOutcome outcome;
    rows::PageReader<Source> page;
    std::vector<Copy> copyList;
    rows::InsertBuilder<Table> insert;
    for (;; ++index) {
      auto started = Stopwatch::now();
      page.clear();
      client::Param args[] = {client::Param::str(timeNow), client::Param::int64(kPageSize),
                              client::Param::int64(index * kPageSize)};
      const bool first = index == 0;
      auto read = tracedQuery(db_.debug(), started, first ? st.firstPage : st.nextPage,
                              std::span<const client::Param>(args, first ? 2 : 3), page);
      base::printRaw(pageLine(index, timeNow, table, page.rows().size(), totalCount));
      if (!read.ok()) {
        // A page that could not be read leaves a gap: nothing may be deleted.
        outcome.complete = false;
        return outcome;
      }
      if (page.rows().empty()) return outcome;

      copyList.resize(page.rows().size());
      for (size_t i = 0; i < copyList.size(); ++i) records::CopyStruct(page.rows()[i], copyList[i]);

      started = Stopwatch::now();
      auto limit = db_.pool().packetLimit();
      auto built = limit.ok() ? insert.build(copyList, page.provenance(), db_.returning(), limit.value())
                              : base::Status(limit.error());
      if (!built.ok()) {
        // Nothing was sent: the page stays in the live table.
        base::printLine(std::string(table) + ": page " + std::to_string(index) +
                        " not inserted: " + built.message());
        outcome.complete = false;
        continue;
      }
      // A page too large for one packet goes as several inserts, all in
      // the page's one transaction.
      std::vector<WriteStep> steps;
      for (const auto& part : insert.statements()) {
        steps.push_back({part.sql, part.params, [expected = part.rows](uint64_t affected) {
                           return affected == expected ? std::string()
                                                       : "insert stored " + std::to_string(affected) + " of " +
                                                             std::to_string(expected) + " rows";
                         }});
      }
      auto stored = tracedWrites(db_, started, steps, insert.zeroKey() ? kKeepZeroKeys : SessionChange{});
      if (stored.ok()) outcome.copied += stored.value();
      else outcome.complete = false;
    }
  }

 private:
  // The rows deleted, or an error when they stay for the next run.
  base::Result<uint64_t> deleteSource(const std::string& cutoff, const PagesOutcome& pages) {
    const std::string_view table = Source::TableName();
    if (!pages.complete) {
      base::printLine(std::string(table) +
                      ": source rows not deleted: not every page was copied; they stay for the next run");
      return base::Error{"not every page was copied"};
    }
    auto started = Stopwatch::now();
    client::Param args[] = {client::Param::str(cutoff)};
    const uint64_t copied = pages.copied;
    uint64_t matched = 0;
    auto deleted = tracedWrite(db_.debug(), started, statementsFor<Table>().sourceDelete, args,
                               [copied, &matched](uint64_t affected) {
                                 if (affected <= copied) return std::string();
                                 // Rows that reached the range after the pages were read
                                 // have no copy yet.
                                 matched = affected;
                                 return "source delete would remove " + std::to_string(affected) +
                                        " rows but only " + std::to_string(copied) + " were copied; rolled back";
                               });
    if (deleted.ok()) return deleted;
    if (matched > 0) {
      base::printLine(std::string(table) + ": source delete rolled back: " + std::to_string(matched) +
                      " rows matched but " + std::to_string(copied) + " were copied; the rows stay for the next run");
    } else {
      base::printLine(std::string(table) + ": source delete failed: " + deleted.message() +
                      "; the rows stay for the next run");
    }
    return deleted;
  }

  const DbHandle& db_;
  ArchiverTraits traits_;
};

constexpr ArchiverTraits kOrdersTraits{true, true};
constexpr ArchiverTraits kOtherTraits{false, false};

}  // namespace

TableOutcome copyOrders(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::OrdersTable>(db, kOrdersTraits).archive(timeNow);
}
TableOutcome copyPayDetails(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::PayDetailsTable>(db, kOtherTraits).archive(timeNow);
}
TableOutcome copyUserMoneyDetails(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::UserMoneyDetailsTable>(db, kOtherTraits).archive(timeNow);
}
TableOutcome copyDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::DiscSpinningRecordTable>(db, kOtherTraits).archive(timeNow);
}
TableOutcome copyCashOut(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::CashOutTable>(db, kOtherTraits).archive(timeNow);
}

PagesOutcome _execOrders(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount) {
  return TableArchiver<records::OrdersTable>(db, kOrdersTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execPayDetails(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount) {
  return TableArchiver<records::PayDetailsTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execUserMoneyDetails(const DbHandle& db, const std::string& timeNow, int64_t index,
                                   int64_t totalCount) {
  return TableArchiver<records::UserMoneyDetailsTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execDiscSpinningRecord(const DbHandle& db, const std::string& timeNow, int64_t index,
                                     int64_t totalCount) {
  return TableArchiver<records::DiscSpinningRecordTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execCashOut(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount) {
  return TableArchiver<records::CashOutTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}

}  // namespace archive
