/*
 * Turns a cutoff into the form a table's time column is compared with, and finds the oldest row
 * before it. A caller passes the result of comparedCutoff() to startDescTable(), which reads the
 * row through OldestTime and keeps its time twice: once for display, once as a comparable value.
 * countFrom() then binds that second value, so it needs a start that succeeded. The integer flag
 * set along the way decides whether a number or text is bound.
 */
#include "mover/desc_start.h"

#include <ctime>

#include "base/message.h"
#include "base/output.h"
#include "mover/copy_data.h"
#include "mover/messages.h"
#include "mover/time_cutoff.h"
#include "mover/traced.h"
#include "rows/page_reader.h"
#include "rows/time_text.h"

namespace mover {
namespace {

// The time column's value of the first row of a result.
class OldestTime final : public client::RowReader {
 public:
  // Keeps only a view of the name, so the string behind it must outlive the reader.
  explicit OldestTime(std::string_view column) : column_(column) {}
  bool found = false, integer = false, plain = false;
  int64_t number = 0;
  std::string text;  // the time text, as the records hold it

  base::Status onColumns(std::span<const client::ColumnMeta> columns) override {
    // One past the last column means no match: onRow() then finds the index out of range and
    // leaves found false.
    index_ = columns.size();
    for (size_t c = 0; c < columns.size(); ++c)
      if (rows::sameColumnName(columns[c].name, column_)) index_ = c;
    return {};
  }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (found || index_ >= row.size()) return {};
    const client::ColumnValue& v = row[index_];
    // A NULL time counts as no row found, so the caller takes its no-data path.
    found = !v.null;
    if (!found) return {};
    if (client::isIntegerType(v.meta->type)) {
      integer = true;
      number = v.meta->isUnsigned ? static_cast<int64_t>(v.u) : v.i;
      text = std::to_string(number);
      return {};
    }
    if (v.meta->type != client::ColumnType::Date && v.meta->type != client::ColumnType::NewDate &&
        v.meta->type != client::ColumnType::DateTime && v.meta->type != client::ColumnType::DateTime2 &&
        v.meta->type != client::ColumnType::Timestamp && v.meta->type != client::ColumnType::Timestamp2) {
      // A time held as text is compared as the text it is.
      text = std::string(v.bytes);
      plain = true;
      return {};
    }
    const bool date = v.meta->type == client::ColumnType::Date || v.meta->type == client::ColumnType::NewDate;
    const bool utc = v.meta->type == client::ColumnType::Timestamp || v.meta->type == client::ColumnType::Timestamp2;
    // The last flag is set for the timestamp types alone; date and datetime values carry no zone
    // of their own.
    rows::appendTimeText(v.time, date, text, utc);
    return {};
  }

 private:
  std::string_view column_;
  size_t index_ = 0;
};

}  // namespace

ComparedCutoff comparedCutoff(const TableDesc& desc, base::SysTime cutoff) {
  ComparedCutoff c;
  if (desc.unit == ::config::TimeUnit::Temporal) {
    c.text = desc.timestamp ? timestampCutoffText(cutoff) : cutoffText(cutoff);
    return c;
  }
  // The cutoff carries the local date as midnight UTC: its UTC fields are
  // the local wall-clock reading.
  std::time_t t = std::chrono::system_clock::to_time_t(cutoff);
  std::tm wall{};
  gmtime_r(&t, &wall);
  // gmtime_r left this at 0, which would make mktime read a summer date as standard time; -1 lets
  // it work out daylight saving itself.
  wall.tm_isdst = -1;
  const int64_t seconds = static_cast<int64_t>(std::mktime(&wall));
  c.integer = true;
  // With the local clock two hours ahead of UTC, a cutoff of 86400 (midnight UTC) becomes 79200
  // seconds, or 79200000 for a column in milliseconds.
  c.number = desc.unit == ::config::TimeUnit::Milliseconds ? seconds * 1000 : seconds;
  c.text = std::to_string(c.number);
  return c;
}

ArchiverTraits traitsOf(const TableDesc& desc) {
  // The name alone is not enough: a table called orders that is not built in gets the other
  // traits.
  return desc.builtIn && desc.name == "orders" ? kOrdersTraits : kOtherTraits;
}

base::Result<DescStarted> startDescTable(const DbHandle& db, const TableDesc& desc, const MoverSql& sql,
                                         ArchiverTraits traits, const ComparedCutoff& cutoff, TableOutcome& outcome) {
  OldestTime oldest(desc.time);
  const client::Param args[] = {cutoff.param(), client::Param::int64(1)};
  auto found = tracedFirst(traits.debugOldest ? db.debug() : db, Stopwatch::now(), sql.oldestRow, args, oldest);
  if (!found.ok() || !oldest.found) {
    base::printLine(base::fill(msg::kNoData, {{"table", desc.name}}));
    // Both cases return the same NotFound error, so this flag is what tells a failed read (rows
    // may remain) from an empty result.
    outcome.left = !found.ok() && found.code() != base::Code::NotFound;
    return base::Error{std::string(msg::kNoDataError), base::Code::NotFound};
  }
  DescStarted started;
  started.deleteTime = oldest.text;
  if (traits.announceStart) base::printLine(base::fill(msg::kCopyFrom, {{"time", started.deleteTime}}));
  if (oldest.integer) {
    started.from.integer = true;
    started.from.number = oldest.number;
    started.from.text = oldest.text;
  } else if (oldest.plain) {
    started.from.text = oldest.text;
  } else {
    // The server compares the digits that were read, without the offset.
    char buf[rows::kMaxServerTime];
    const size_t n = rows::serverTime(oldest.text, buf);
    // When no server form comes back (length 0), the text is compared as it was read.
    started.from.text = n == 0 ? oldest.text : std::string(buf, n);
  }
  return started;
}

int64_t countFrom(const DbHandle& log, const MoverSql& sql, const DescStarted& started) {
  CountReader counter;
  const client::Param args[] = {started.from.param()};
  auto counted = tracedQuery(log, Stopwatch::now(), sql.countFrom, args, counter);
  // A failed count is not passed on as an error, so the caller cannot tell it from a count of
  // zero.
  return counted.ok() ? counter.value : 0;
}

}  // namespace mover
