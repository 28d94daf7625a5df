/*
 * Builds a TableDesc from two reads of information_schema, the columns and then the primary keys,
 * which PairReader sorts into one local Table for the live table and one for its copy. Only when
 * both reads are in do the checks run, in order: live table, key, copy table, time column, then
 * the columns the two share; the first that fails gives the one line returned. One overload takes
 * the read as a function, the other passes it the pool's query, so both apply the same checks.
 */
#include "mover/table_desc.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/message.h"
#include "mover/messages.h"
#include "mover/mover_sql.h"

namespace mover {
namespace {

// The order of the selected columns is fixed by the indexes PairReader::onRow uses. Sorting by
// position alone mixes the rows of the two tables, but each table's own columns still arrive in
// order.
constexpr std::string_view kColumnsOfPair =
    "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, GENERATION_EXPRESSION FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (?, ?) ORDER BY ORDINAL_POSITION";
constexpr std::string_view kPrimaryKeysOfPair =
    "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.STATISTICS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (?, ?) AND INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX";

// Names that differ only in case are one name, as column names are to the server. The
// four-iterator std::equal makes names of unequal length differ, and the cast is needed because
// tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool oneOf(std::string_view type, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return sameName(n, type); });
}

// Takes DATA_TYPE, which carries neither width nor sign: a "bigint(20) unsigned" column arrives
// here as "bigint".
bool isInteger(std::string_view type) { return oneOf(type, {"tinyint", "smallint", "mediumint", "int", "bigint"}); }
bool isTemporal(std::string_view type) { return oneOf(type, {"datetime", "timestamp", "date"}); }
// Compared by a collation unless made binary.
bool isText(std::string_view type) {
  return oneOf(type, {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "enum", "set", "json"});
}

struct Column {
  std::string name, type, columnType;
  bool generated = false;
};

struct Table {
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;
  // The pointer goes into `columns`, so it holds only while no column is added; readTableDesc
  // looks names up after both reads are done.
  const Column* find(std::string_view name) const {
    for (const Column& c : columns)
      if (sameName(c.name, name)) return &c;
    return nullptr;
  }
};

std::string text(const client::ColumnValue& v) { return v.null ? std::string() : std::string(v.bytes); }

// Sorts the rows of the two reads into the live and the copy table.
class PairReader final : public client::RowReader {
 public:
  // Keeps views of the names and references to the tables, so all four must outlive the reader.
  // `keys` says which of the two queries the rows come from.
  PairReader(std::string_view live, std::string_view copy, Table& l, Table& c, bool keys)
      : live_(live), copy_(copy), l_(l), c_(c), keys_(keys) {}
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (row.size() < 2 || row[0].null || row[1].null) return base::Error{std::string(msg::kEmptyColumnName)};
    // The live name is tried first: if the setting names the table as its own copy, its rows all
    // go to the live side and the pair is refused for a missing copy table.
    Table* t = sameName(row[0].bytes, live_) ? &l_ : sameName(row[0].bytes, copy_) ? &c_ : nullptr;
    if (!t) return {};
    if (keys_) {
      t->primaryKey.push_back(text(row[1]));
      return {};
    }
    Column c{text(row[1]), row.size() > 2 ? text(row[2]) : "", row.size() > 3 ? text(row[3]) : ""};
    // For an ordinary column MySQL sends an empty expression and MariaDB a NULL, so both count as
    // not generated.
    c.generated = row.size() > 4 && !row[4].null && !row[4].bytes.empty();
    t->columns.push_back(std::move(c));
    return {};
  }

 private:
  std::string_view live_, copy_;
  Table& l_;
  Table& c_;
  bool keys_;
};

base::Error refused(std::string line) { return base::Error{std::move(line), base::Code::Refused}; }

std::string copyTableOf(const ::config::TableSetting& setting) {
  return setting.copyTable.empty() ? setting.name + "_copy1" : setting.copyTable;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

base::Result<TableDesc> readTableDesc(const ColumnsRead& read, const ::config::TableSetting& setting) {
  const std::string& name = setting.name;
  const std::string copyName = copyTableOf(setting);
  Table live, copy;
  const client::Param args[] = {client::Param::str(name), client::Param::str(copyName)};
  auto unchecked = [&](const base::Error& error) {
    return base::quoting(error, base::fill(msg::kColumnsUnchecked, {{"table", name}, {"error", error.text}}));
  };
  {
    PairReader columns(name, copyName, live, copy, false);
    if (auto got = read(kColumnsOfPair, args, columns); !got.ok()) return unchecked(got.error());
    PairReader keys(name, copyName, live, copy, true);
    if (auto got = read(kPrimaryKeysOfPair, args, keys); !got.ok()) return unchecked(got.error());
  }
  // A missing table is no error to information_schema, it just yields no rows; an empty column
  // list is how it shows.
  if (live.columns.empty()) return refused(base::fill(msg::kLiveTableMissing, {{"table", name}}));
  if (live.primaryKey.empty()) return refused(base::fill(msg::kNoPrimaryKey, {{"table", name}}));
  // Null for a key of several columns as well as for none found, so one test below refuses both:
  // (a, b) never reaches the type check.
  const Column* key = live.primaryKey.size() == 1 ? live.find(live.primaryKey.front()) : nullptr;
  if (!key || !isInteger(key->type))
    return refused(base::fill(msg::kKeyNotOneInteger, {{"table", name}, {"columns", columnList(live.primaryKey)}}));
  if (copy.columns.empty())
    return refused(base::fill(
        msg::kCopyTableMissing,
        {{"table", name},
         {"copy", copyName},
         {"make", base::fill(msg::kMakeCopyTable, {{"copy", quoteName(copyName)}, {"table", quoteName(name)}})}}));
  const Column* time = live.find(setting.timeColumn);
  if (!time) return refused(base::fill(msg::kTimeColumnMissing, {{"table", name}, {"column", setting.timeColumn}}));
  const bool temporal = setting.timeUnit == ::config::TimeUnit::Temporal;
  // A built-in table's time column is what its records say it is (text,
  // for cash_out).
  if (!setting.builtIn && (temporal ? !isTemporal(time->type) : !isInteger(time->type))) {
    const std::string_view want = temporal ? msg::kWantTemporal
                                  : setting.timeUnit == ::config::TimeUnit::Seconds ? msg::kWantSeconds
                                                                                    : msg::kWantMilliseconds;
    return refused(base::fill(msg::kTimeColumnType, {{"table", name},
                                                     {"column", time->name},
                                                     {"type", upper(time->columnType)},
                                                     {"want", want}}));
  }

  // The key and time columns take the server's spelling, not the setting's, since the lookup
  // ignores case.
  TableDesc desc;
  desc.name = name;
  desc.copy = copyName;
  desc.key = key->name;
  // The sign stands only in COLUMN_TYPE, as in "bigint(20) unsigned".
  desc.keyUnsigned = upper(key->columnType).find("UNSIGNED") != std::string::npos;
  desc.time = time->name;
  desc.unit = setting.timeUnit;
  desc.timestamp = sameName(time->type, "timestamp");
  desc.builtIn = setting.builtIn;
  // A different primary key on the copy table is recorded here, not refused.
  desc.copyKeyIsPrimary = copy.primaryKey.size() == 1 && sameName(copy.primaryKey.front(), key->name);
  std::vector<std::string> missing;
  // Walks the live columns, which sets the order of `copied`. With live (id, a, g), g generated,
  // and copy (id, a, x), id and a are copied, g is passed over and x is never looked at.
  for (const Column& c : live.columns) {
    const Column* inCopy = copy.find(c.name);
    if (!inCopy) {
      // A generated value is made again from the columns it is made of.
      if (!c.generated) missing.push_back(c.name);
      continue;
    }
    // Generated on either side is enough to leave the column out, because the server rejects
    // explicit values for a generated column.
    if (c.generated || inCopy->generated) continue;
    // Text on one side is enough to compare as bytes; under a collation 'a' and 'A' could pass as
    // equal.
    desc.copied.push_back({c.name, isText(c.type) || isText(inCopy->type)});
  }
  if (!missing.empty())
    return refused(
        base::fill(msg::kColumnsNotInCopy, {{"table", name}, {"columns", columnList(missing)}, {"copy", copyName}}));
  return desc;
}

// The shared statement has two placeholders, so the copy's name is bound too, and its key columns
// land in a local that is dropped.
base::Result<std::vector<std::string>> readPrimaryKey(const DbHandle& db, const ::config::TableSetting& table) {
  const std::string copyName = copyTableOf(table);
  const client::Param args[] = {client::Param::str(table.name), client::Param::str(copyName)};
  Table live, copy;
  PairReader keys(table.name, copyName, live, copy, true);
  if (auto got = db.pool().query(kPrimaryKeysOfPair, args, keys); !got.ok()) return got.error();
  return std::move(live.primaryKey);
}

base::Result<TableDesc> readTableDesc(const DbHandle& db, const ::config::TableSetting& table) {
  return readTableDesc(
      [&](std::string_view sql, std::span<const client::Param> params, client::RowReader& reader) {
        return db.pool().query(sql, params, reader);
      },
      table);
}

}  // namespace mover
