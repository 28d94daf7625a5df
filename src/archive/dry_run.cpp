#include "archive/dry_run.h"

#include <algorithm>
#include <array>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/message.h"
#include "base/output.h"
#include "archive/messages.h"
#include "mover/archived_tables.h"
#include "mover/copy_data.h"
#include "mover/mover_sql.h"
#include "mover/table_desc.h"
#include "mover/time_cutoff.h"

namespace archive {

namespace {

// The values of the first result row as text: integers in decimal, text
// as sent; NULL as the empty text.
class FirstRowText final : public client::RowReader {
 public:
  std::vector<std::string> values;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (!values.empty()) return {};
    for (const client::ColumnValue& v : row) {
      if (v.null) values.emplace_back();
      else if (client::isIntegerType(v.meta->type))
        values.push_back(v.meta->isUnsigned ? std::to_string(v.u) : std::to_string(v.i));
      else values.emplace_back(v.bytes);
    }
    return {};
  }
};

// One statement per table: the rows before the cutoff, the oldest of them,
// and the copies at or after it whose key is still live (the cutoff bound
// twice). The purge and the source delete of the archiver compare with the
// same values. Without a `key`, the copies are not looked at (cutoff once).
std::string dryRunQuery(const ::config::TableSetting& table, const std::string& keyColumn) {
  const std::string src = mover::quoteName(table.name);
  const std::string c = mover::quoteName(table.timeColumn);
  if (keyColumn.empty()) return "SELECT COUNT(*), CAST(MIN(" + c + ") AS CHAR), 0 FROM " + src + " WHERE " + c + " < ?";
  const std::string copy = mover::quoteName(table.copyTable);
  const std::string key = mover::quoteName(keyColumn);
  const std::string oldest = "(SELECT MIN(" + c + ") FROM " + src + " WHERE " + c + " < ?)";
  return "SELECT COUNT(*), CAST(MIN(" + c + ") AS CHAR), (SELECT COUNT(*) FROM " + copy + " WHERE " + c +
         " >= " + oldest + " AND " + key + " IN (SELECT " + key + " FROM " + src + ")) FROM " + src + " WHERE " +
         c + " < ?";
}

// The key column of a built-in table, from its record types.
std::string builtInKey(std::string_view table) {
  std::string key;
  mover::forEachArchivedTable([&]<class Table>() {
    if (std::string_view(Table::Source::TableName()) == table) key = std::string(Table::keyColumn);
  });
  return key;
}

uint64_t number(const std::string& text) { return text.empty() ? 0 : std::stoull(text); }

// Reads one table into `t`.
void readTable(const mover::DbHandle& db, const ::config::TableSetting& table, base::SysTime cutoff, DryRunTable& t) {
  std::string key;
  std::vector<std::string> keyColumns;
  if (table.builtIn) {
    key = builtInKey(table.name);
  } else {
    // As the run reads it at the table's start.
    auto keys = mover::readPrimaryKey(db, table);
    if (!keys.ok()) {
      t.error = keys.message();
      return;
    }
    keyColumns = std::move(keys.value());
    if (keyColumns.size() == 1) key = keyColumns.front();
  }
  // The value bound for the cutoff, as the run compares this column.
  std::string text;
  client::Param bound;
  if (table.timeUnit != ::config::TimeUnit::Temporal) {
    bound = client::Param::int64(mover::comparedCutoffValue(table.timeUnit, cutoff));
  } else {
    text = table.builtIn ? mover::cutoffText(cutoff) : mover::comparedCutoff(db, table.name, table.timeColumn, cutoff);
    bound = client::Param::str(text);
  }
  const client::Param args[] = {bound, bound};
  const std::string sql = dryRunQuery(table, key);
  FirstRowText row;
  auto read = db.pool().query(sql, std::span(args, key.empty() ? 1 : 2), row);
  if (!read.ok()) {
    t.error = read.message();
    return;
  }
  if (row.values.size() != 3) {
    t.error = std::string(msg::kDryRunNoRow);
    return;
  }
  if (key.empty()) {
    // Readable, yet the run would refuse it: say so rather than count it.
    std::string found;
    for (const std::string& column : keyColumns) found.append(found.empty() ? "" : ", ").append(column);
    t.error = base::fill(msg::kDryRunNoSingleKey, {{"key", found.empty() ? std::string(msg::kDryRunNoKey) : found}});
    return;
  }
  t.beforeCutoff = number(row.values[0]);
  t.oldest = row.values[1];
  t.purged = number(row.values[2]);
  t.deleted = t.beforeCutoff;
}

}  // namespace

DryRunDatabase dryRunDatabase(const mover::DbHandle& db, const std::vector<::config::TableSetting>& tables,
                              base::SysTime runStart) {
  DryRunDatabase out;
  out.name = db.name();
  for (const ::config::TableSetting& table : tables) {
    DryRunTable& t = out.tables.emplace_back();
    t.table = table.name;
    const base::SysTime cutoff = archiveCutoff(runStart, table.keepDays);
    t.cutoff = mover::cutoffText(cutoff);
    readTable(db, table, cutoff, t);
  }
  return out;
}

std::string formatDryRun(const DryRunDatabase& db, const std::string& defaultCutoff) {
  const bool shared = std::all_of(db.tables.begin(), db.tables.end(),
                                  [&](const DryRunTable& t) { return t.cutoff == db.tables.front().cutoff; });
  const std::string cutoff = db.tables.empty() ? defaultCutoff : db.tables.front().cutoff;
  // Names and times read left-aligned, counts right-aligned; the cutoff is
  // a column only when the tables do not share one.
  using Line = std::vector<std::string>;
  std::vector<Line> lines(1, Line(msg::kDryRunColumns.begin(), msg::kDryRunColumns.end()));
  std::vector<bool> right = {false, true, false, true, true};
  for (const DryRunTable& t : db.tables) {
    lines.push_back({t.table, std::to_string(t.beforeCutoff), t.oldest.empty() ? std::string(msg::kDryRunNoTime) : base::escaped(t.oldest),
                     std::to_string(t.purged), std::to_string(t.deleted)});
  }
  if (!shared) {
    lines[0].insert(lines[0].begin() + 1, std::string(msg::kDryRunCutoffColumn));
    for (size_t n = 1; n < lines.size(); ++n) lines[n].insert(lines[n].begin() + 1, db.tables[n - 1].cutoff);
    right.insert(right.begin() + 1, false);
  }
  std::vector<size_t> width(right.size());
  for (const Line& l : lines)
    for (size_t i = 0; i < l.size(); ++i) width[i] = std::max(width[i], l[i].size());

  // A table that could not be read shows the server's text in place of its
  // counts (after its cutoff, when that is a column).
  std::string text = shared ? base::fill(msg::kDryRunHeading, {{"database", base::escaped(db.name)}, {"cutoff", cutoff}})
                            : base::fill(msg::kDryRunHeadingPerTable, {{"database", base::escaped(db.name)}});
  const size_t before = shared ? 1 : 2;
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    const std::string* error = n > 0 && !db.tables[n - 1].error.empty() ? &db.tables[n - 1].error : nullptr;
    std::string line;
    for (size_t i = 0; i < l.size(); ++i) {
      if (error && i == before) break;
      const std::string pad(width[i] - l[i].size(), ' ');
      line += (i == 0 ? "" : "  ") + (right[i] ? pad + l[i] : l[i] + pad);
    }
    if (error) {
      text += base::fill(msg::kDryRunTableError, {{"table", line}, {"error", base::escaped(*error)}});
      continue;
    }
    while (line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

int runDryRun(RunContext& run) {
  const base::ScopedOutput out = useOutput(run);
  ConnectDB(run);
  // As the run itself would.
  if (run.dbList.empty()) base::fatalStop(noDatabasesMessage(run));
  const base::SysTime runStart = run.clock->now();
  int status = 0;
  for (const mover::DbHandle& handle : run.dbList) {
    DryRunDatabase db = dryRunDatabase(handle, run.settings.archive.tables, runStart);
    for (const DryRunTable& t : db.tables)
      if (!t.error.empty()) status = 1;
    base::printRaw(formatDryRun(db, mover::cutoffText(archiveCutoff(runStart))));
  }
  DisconnectDB(run);
  return status;
}

}  // namespace archive
