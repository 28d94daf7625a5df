/*
 * Turns the cutoff date into the value a time column is compared with, as text or as Unix time.
 * timestampCutoffText and comparedCutoffValue both start from cutoffInstant, so they name the same
 * moment, while comparedCutoff first looks up the column's type and then picks the shifted or the
 * plain text.
 */
#include "mover/time_cutoff.h"

#include <ctime>

#include "mover/copy_data.h"

namespace mover {
namespace {

constexpr std::string_view kColumnType =
    "SELECT DATA_TYPE FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ?";

// The first value of the answer, if any.
class TypeAnswer final : public client::RowReader {
 public:
  std::string type;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (type.empty() && !row.empty() && !row[0].null) type = std::string(row[0].bytes);
    return {};
  }
};

// The instant at which the local clock reads the cutoff. timeNow carries
// the local date as midnight UTC: its UTC fields are that wall-clock reading.
std::time_t cutoffInstant(base::SysTime timeNow) {
  std::time_t t = std::chrono::system_clock::to_time_t(timeNow);
  std::tm wall{};
  gmtime_r(&t, &wall);
  // gmtime_r leaves this flag at 0, which would make mktime read a summer date as standard time;
  // -1 lets the zone's rules decide. In a zone of UTC+8, 2024-05-01 00:00:00 becomes 2024-04-30
  // 16:00:00 UTC.
  wall.tm_isdst = -1;
  return std::mktime(&wall);
}

}  // namespace

std::string timestampCutoffText(base::SysTime timeNow) {
  return cutoffText(std::chrono::system_clock::from_time_t(cutoffInstant(timeNow)));
}

std::int64_t comparedCutoffValue(::config::TimeUnit unit, base::SysTime timeNow) {
  const std::int64_t seconds = static_cast<std::int64_t>(cutoffInstant(timeNow));
  // That instant is 1714492800 in seconds and 1714492800000 in milliseconds.
  return unit == ::config::TimeUnit::Milliseconds ? seconds * 1000 : seconds;
}

base::Result<bool> isTimestampColumn(client::Pool& pool, std::string_view table, std::string_view column) {
  const client::Param args[] = {client::Param::str(table), client::Param::str(column)};
  TypeAnswer answer;
  if (auto read = pool.query(kColumnType, args, answer); !read.ok()) return read.error();
  // A column that is not found leaves type empty and so gives false, not an error.
  return answer.type == "timestamp" || answer.type == "TIMESTAMP";
}

std::string comparedCutoff(const DbHandle& db, std::string_view table, std::string_view column,
                           base::SysTime timeNow) {
  auto timestamp = isTimestampColumn(db.pool(), table, column);
  return timestamp.ok() && timestamp.value() ? timestampCutoffText(timeNow) : cutoffText(timeNow);
}

}  // namespace mover
