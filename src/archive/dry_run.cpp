#include "archive/dry_run.h"

#include <algorithm>
#include <array>

#include "base/fatal.h"
#include "base/message.h"
#include "base/output.h"
#include "archive/messages.h"
#include "mover/archived_tables.h"
#include "mover/copy_data.h"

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
// and the copies at or after it whose key is still live. The purge and the
// source delete of the archiver compare with the same values.
template <class Table>
std::string dryRunQuery() {
  const std::string src = "`" + std::string(Table::Source::TableName()) + "`";
  const std::string copy = "`" + std::string(Table::Copy::TableName()) + "`";
  const std::string key = "`" + std::string(Table::keyColumn) + "`";
  const std::string c = "`" + std::string(Table::timeColumn) + "`";
  const std::string oldest = "(SELECT MIN(" + c + ") FROM " + src + " WHERE " + c + " < ?)";
  return "SELECT COUNT(*), CAST(MIN(" + c + ") AS CHAR), (SELECT COUNT(*) FROM " + copy + " WHERE " + c +
         " >= " + oldest + " AND " + key + " IN (SELECT " + key + " FROM " + src + ")) FROM " + src + " WHERE " +
         c + " < ?";
}

uint64_t number(const std::string& text) { return text.empty() ? 0 : std::stoull(text); }

}  // namespace

DryRunDatabase dryRunDatabase(const mover::DbHandle& db, base::SysTime cutoff) {
  const std::string cutoffDigits = mover::cutoffText(cutoff);
  DryRunDatabase out;
  out.name = db.name();
  mover::forEachArchivedTable([&]<class Table>() {
    DryRunTable& t = out.tables.emplace_back();
    t.table = std::string(Table::Source::TableName());
    static const std::string sql = dryRunQuery<Table>();
    client::Param args[] = {client::Param::str(cutoffDigits), client::Param::str(cutoffDigits)};
    FirstRowText row;
    auto read = db.pool().query(sql, args, row);
    if (!read.ok()) {
      t.error = read.message();
      return;
    }
    if (row.values.size() != 3) {
      t.error = std::string(msg::kDryRunNoRow);
      return;
    }
    t.beforeCutoff = number(row.values[0]);
    t.oldest = row.values[1];
    t.purged = number(row.values[2]);
    t.deleted = t.beforeCutoff;
  });
  return out;
}

std::string formatDryRun(const DryRunDatabase& db, const std::string& cutoffText) {
  using Line = std::array<std::string, 5>;
  std::vector<Line> lines(1);
  std::copy(msg::kDryRunColumns.begin(), msg::kDryRunColumns.end(), lines[0].begin());
  for (const DryRunTable& t : db.tables) {
    lines.push_back({t.table, std::to_string(t.beforeCutoff), t.oldest.empty() ? std::string(msg::kDryRunNoTime) : t.oldest,
                     std::to_string(t.purged), std::to_string(t.deleted)});
  }
  std::array<size_t, 5> width{};
  for (const Line& l : lines)
    for (size_t i = 0; i < l.size(); ++i) width[i] = std::max(width[i], l[i].size());

  // Names and times read left-aligned, counts right-aligned; a table that
  // could not be read shows the server's text in place of its counts.
  constexpr std::array<bool, 5> right = {false, true, false, true, true};
  std::string text = base::fill(msg::kDryRunHeading, {{"database", db.name}, {"cutoff", cutoffText}});
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    std::string line = l[0] + std::string(width[0] - l[0].size(), ' ');
    const std::string* error = n > 0 && !db.tables[n - 1].error.empty() ? &db.tables[n - 1].error : nullptr;
    if (error) {
      text += base::fill(msg::kDryRunTableError, {{"table", line}, {"error", *error}});
      continue;
    }
    for (size_t i = 1; i < l.size(); ++i) {
      const std::string pad(width[i] - l[i].size(), ' ');
      line += "  " + (right[i] ? pad + l[i] : l[i] + pad);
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
  const base::SysTime cutoff = archiveCutoff(run.clock->now());
  int status = 0;
  for (const mover::DbHandle& handle : run.dbList) {
    DryRunDatabase db = dryRunDatabase(handle, cutoff);
    for (const DryRunTable& t : db.tables)
      if (!t.error.empty()) status = 1;
    base::printRaw(formatDryRun(db, mover::cutoffText(cutoff)));
  }
  DisconnectDB(run);
  return status;
}

}  // namespace archive
