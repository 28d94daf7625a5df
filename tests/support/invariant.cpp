/*
 * Checks that archiving moved rows without losing, changing or doubling them. Snapshot::take()
 * records the live and copy rows of each table before a run, with the server's verdict on which
 * lie before the cutoff; a test reports its own deletions through deleted(). checkInvariant() then
 * reads the tables again, and a Checker compares them with the snapshot row by row, adding to the
 * counters and messages of one InvariantReport. Its holds() gives the verdict, and Expect decides
 * whether rows left behind count against the run.
 */
#include "support/invariant.h"

#include <set>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// Limits the messages only; the counters go on counting past it.
constexpr size_t kShownProblems = 8;

// Doubles quotes and backslashes, so the result serves as an SQL literal as well as in messages:
// O'Neil becomes 'O''Neil'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') q += c;
    q += c;
  }
  return q + "'";
}

std::set<std::string> columnNames(AdminConn& db, const std::string& table) {
  std::set<std::string> out;
  for (const ColumnInfo& c : db.columns(table)) out.insert(c.name);
  return out;
}

// The select list for `columns`, first the key; bits read as numbers so that
// b'1' compares as 1.
std::string selectList(const TableSnapshot& t, const std::set<std::string>& present) {
  std::string list = "`" + t.table.key + "`";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const std::string& c = t.columns[i];
    list += ", ";
    // A column the table lacks is read as NULL to keep the positions: value i of a row belongs to
    // t.columns[i] in the live table and in the copy alike.
    if (!present.count(c)) list += "NULL";
    else if (t.types[i] == "bit") list += "CAST(`" + c + "` AS UNSIGNED)";
    else list += "`" + c + "`";
  }
  return list;
}

// Rows of `table` by key, the key column dropped from the values.
std::multimap<std::string, Row> rowsByKey(AdminConn& db, const TableSnapshot& t, const std::string& table,
                                          const std::set<std::string>& present, const std::string& extra = "") {
  // A multimap, because a copy table may hold one key several times and the checker has to count
  // that.
  std::multimap<std::string, Row> out;
  for (Row r : db.rows("SELECT " + selectList(t, present) + extra + " FROM `" + table + "`")) {
    std::string key = r[0].value_or("NULL");
    // Only the leading key goes; what remains lines up with t.columns, followed by the value of
    // `extra` if one was asked for.
    r.erase(r.begin());
    out.emplace(std::move(key), std::move(r));
  }
  return out;
}

// Whether `copy` equals `source` column for column, NULL only to NULL; on a
// mismatch `why` names the first differing column.
bool copyMatches(const TableSnapshot& t, const Row& source, const Row& copy, std::string& why) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const auto& s = source[i];
    const auto& c = copy[i];
    if (s != c) {
      why = "`" + t.columns[i] + "` " + (s ? quoted(*s) : "NULL") + " became " + (c ? quoted(*c) : "NULL");
      return false;
    }
  }
  return true;
}

class Checker {
 public:
  explicit Checker(InvariantReport& r) : r_(r) {}

  // `counter` is a pointer to a member, so the caller names the field to raise, such as
  // &InvariantReport::lost, and count and message stay together.
  void problem(long InvariantReport::*counter, const std::string& text) {
    ++(r_.*counter);
    if (r_.problems.size() < kShownProblems) r_.problems.push_back(text);
  }

  void table(AdminConn& db, const TableSnapshot& t) {
    if (!t.present) return;
    const std::set<std::string> livePresent = columnNames(db, t.table.live);
    const std::set<std::string> copyPresent = columnNames(db, t.table.copy);
    // No columns means no such table, and a SELECT on it would fail; it is treated as an empty
    // one, so its rows must turn up elsewhere or count as lost.
    const auto live = livePresent.empty() ? std::multimap<std::string, Row>{}
                                          : rowsByKey(db, t, t.table.live, livePresent);
    const auto copy = copyPresent.empty() ? std::multimap<std::string, Row>{}
                                          : rowsByKey(db, t, t.table.copy, copyPresent);
    // Missing columns were read as NULL and would equal a NULL in the source, so the comparison of
    // values alone would not notice them.
    bool copyLacksColumns = false;
    for (const auto& c : t.columns) copyLacksColumns = copyLacksColumns || !copyPresent.count(c);

    for (const auto& [key, source] : t.live) {
      ++r_.checked;
      const std::string where = t.table.live + " " + t.table.key + "=" + key;
      // at() relies on `old` and `live` having the same keys, which take() and deleted() both
      // maintain.
      const bool old = t.old.at(key);
      auto liveAt = live.find(key);
      auto [from, to] = copy.equal_range(key);
      const size_t copies = static_cast<size_t>(std::distance(from, to));
      auto earlier = t.copy.find(key);
      // A copy that was there before the run and is unchanged is not this run's work. While the
      // row is still live, such a copy may differ from it and is not held against the run.
      const bool copyIsEarlier = copies == 1 && earlier != t.copy.end() && earlier->second == from->second;
      std::string why;
      const bool matches = copies == 1 && !copyLacksColumns && copyMatches(t, source, from->second, why);
      if (copyLacksColumns && copies == 1) why = "the copy table lacks columns";

      // Two or more copies are reported once and end the checks of this row, which then counts
      // neither as archived nor as kept.
      if (copies > 1) {
        problem(&InvariantReport::duplicated, where + ": " + std::to_string(copies) + " copies");
        continue;
      }
      // The row has left the live table, so exactly one matching copy must exist. A row not before
      // the cutoff still counts as archived, but also as early.
      if (liveAt == live.end()) {
        if (copies == 0) problem(&InvariantReport::lost, where + ": in neither table");
        else if (!matches) problem(&InvariantReport::altered, where + ": copy differs: " + why);
        else {
          ++r_.archived;
          if (!old) problem(&InvariantReport::early, where + ": archived though not before the cutoff");
        }
        continue;
      }
      // Compared before the copy is looked at: a live row that differs from the snapshot is
      // altered, whatever its copy holds.
      if (liveAt->second != source) {
        problem(&InvariantReport::altered, where + ": live row changed");
        continue;
      }
      ++r_.kept;
      // Applies under both expectations: a row may be live and copied at once after a partial run,
      // but a copy made by the run must be exact.
      if (copies == 1 && !copyIsEarlier && !matches)
        problem(&InvariantReport::altered, where + ": copy differs: " + why);
      // A finished run leaves no old row live, and no newer row with a fresh copy beside it. For
      // example, an old row that is live with one exact copy counts as kept and as unarchived.
      if (r_.expect == Expect::Settled) {
        if (old) problem(&InvariantReport::unarchived, where + ": before the cutoff but still live");
        else if (copies == 1 && !copyIsEarlier) problem(&InvariantReport::twice, where + ": live and copied");
      }
    }

    // The application removed these rows itself, so having no copy is fine and so is one; only a
    // return to the live table or a second copy is a problem.
    for (const std::string& key : t.deleted) {
      ++r_.checked;
      const std::string where = t.table.live + " " + t.table.key + "=" + key;
      if (live.count(key)) problem(&InvariantReport::altered, where + ": deleted by the application, live again");
      if (copy.count(key) > 1) problem(&InvariantReport::duplicated, where + ": " + std::to_string(copy.count(key)) + " copies");
    }

    // Rows archived before the run: only the copy holds them.
    for (const auto& [key, row] : t.copy) {
      // Keys that were also live were judged in the first loop.
      if (t.live.count(key)) continue;
      ++r_.checked;
      const std::string where = t.table.copy + " " + t.table.key + "=" + key;
      auto [from, to] = copy.equal_range(key);
      const auto copies = std::distance(from, to);
      if (copies == 0) problem(&InvariantReport::lost, where + ": archived row gone");
      else if (copies > 1) problem(&InvariantReport::duplicated, where + ": " + std::to_string(copies) + " copies");
      else if (from->second != row) problem(&InvariantReport::altered, where + ": archived row changed");
    }
  }

 private:
  InvariantReport& r_;
};

}  // namespace

// Each entry gives the live table, its copy, the key column and the time column compared with the
// cutoff; the last two differ between tables, as with orders_id and create_at.
const std::vector<ArchivedTable>& archivedTables() {
  static const std::vector<ArchivedTable> tables = {
      {"orders", "orders_copy1", "orders_id", "create_time"},
      {"pay_details", "pay_details_copy1", "id", "create_time"},
      {"user_money_details", "user_money_details_copy1", "id", "create_time"},
      {"disc_spinning_record", "disc_spinning_record_copy1", "id", "create_time"},
      {"cash_out", "cash_out_copy1", "id", "create_at"},
  };
  return tables;
}

Snapshot Snapshot::take(AdminConn& db, const std::string& cutoffText) {
  return take(db, cutoffText, archivedTables());
}

Snapshot Snapshot::take(AdminConn& db, const std::string& cutoffText, const std::vector<ArchivedTable>& tables) {
  Snapshot s;
  s.cutoff_ = cutoffText;
  for (const ArchivedTable& table : tables) {
    TableSnapshot t;
    t.table = table;
    // The live table's columns set the order in which both tables are read, now and in later
    // checks.
    for (const ColumnInfo& c : db.columns(table.live)) {
      t.columns.push_back(c.name);
      t.types.push_back(c.type);
    }
    t.present = !t.columns.empty();
    if (t.present) {
      const std::set<std::string> present(t.columns.begin(), t.columns.end());
      // The server decides what lies before the cutoff, as it does for the
      // archiver's own statements.
      for (auto& [key, row] : rowsByKey(db, t, table.live, present,
                                        ", COALESCE(`" + table.time + "` < " + quoted(cutoffText) + ", 0)")) {
        Row values = row;
        // The verdict is the last value of the row. It is taken off before storing, since later
        // reads do not select it and the rows would never compare equal.
        const bool old = values.back() == std::optional<std::string>("1");
        values.pop_back();
        t.old[key] = old;
        t.live[key] = std::move(values);
      }
      const std::set<std::string> copyPresent = columnNames(db, table.copy);
      if (!copyPresent.empty())
        for (auto& [key, row] : rowsByKey(db, t, table.copy, copyPresent)) t.copy[key] = row;
    }
    s.tables_.push_back(std::move(t));
  }
  return s;
}

// Call it for each row the test's application deletes after the snapshot. The key leaves all three
// maps, so neither the live row nor an earlier copy is demanded any longer, and moves to the set
// with the looser check.
void Snapshot::deleted(const std::string& live, const std::string& key) {
  for (TableSnapshot& t : tables_) {
    if (t.table.live != live) continue;
    t.live.erase(key);
    t.old.erase(key);
    t.copy.erase(key);
    t.deleted.insert(key);
  }
}

size_t Snapshot::oldRows() const {
  size_t n = 0;
  // Adds a bool per row, 1 for a row before the cutoff and 0 for others.
  for (const auto& t : tables_)
    for (const auto& [key, old] : t.old) n += old;
  return n;
}

size_t Snapshot::liveRows() const {
  size_t n = 0;
  for (const auto& t : tables_) n += t.live.size();
  return n;
}

bool InvariantReport::holds() const {
  if (lost || altered || duplicated || early) return false;
  // Rows left behind fail only a settled run: with unarchived at 3 and the rest at 0, Partial
  // holds and Settled does not.
  return expect == Expect::Partial || (unarchived == 0 && twice == 0);
}

std::string InvariantReport::summary() const {
  std::string s = "checked " + std::to_string(checked) + ", archived " + std::to_string(archived) + ", kept " +
                  std::to_string(kept) + ", lost " + std::to_string(lost) + ", altered " + std::to_string(altered) +
                  ", duplicated " + std::to_string(duplicated) + ", archived early " + std::to_string(early);
  if (expect == Expect::Settled)
    s += ", left unarchived " + std::to_string(unarchived) + ", live and copied " + std::to_string(twice);
  for (const auto& p : problems) s += "\n  " + p;
  return s;
}

InvariantReport checkInvariant(AdminConn& db, const Snapshot& before, Expect expect) {
  InvariantReport report;
  // Set before the tables are checked, because the checker reads the expectation from the report
  // it fills.
  report.expect = expect;
  Checker checker(report);
  for (const TableSnapshot& t : before.tables()) checker.table(db, t);
  return report;
}

}  // namespace testsupport
