// The `tables:` list of the `archive:` key: which tables a run archives, each
// with its time column, its unit, its retention and its copy table; and the
// stops for every entry that cannot be archived safely, naming its place.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/db_config.h"

namespace {

using config::TableSetting;
using config::TimeUnit;

// The prod section's tables for the lines below "  archive:\n    tables:\n",
// or the error of the decode or of the settings.
struct Read {
  std::optional<std::vector<TableSetting>> tables;
  std::string error;
};
Read readTables(const std::string& tablesLines) {
  const std::string yaml = "env: prod\nprod:\n  host: h\n  dbs: [shop1]\n  archive:\n    mode: chunked\n" + tablesLines;
  auto cfg = config::decodeConfig(yaml);
  if (!cfg.ok()) return {std::nullopt, cfg.message()};
  auto settings = config::archiveSettings(*cfg.value().Prod);
  if (!settings.ok()) return {std::nullopt, settings.message()};
  return {settings.value().tables, ""};
}

TableSetting builtIn(const std::string& name, int keepDays = 5) {
  for (TableSetting t : config::builtInTables()) {
    if (t.name != name) continue;
    t.keepDays = keepDays;
    return t;
  }
  ADD_FAILURE() << name << " is not built in";
  return {};
}

TableSetting declared(const std::string& name, const std::string& column, TimeUnit unit = TimeUnit::Temporal,
                      int keepDays = 5, const std::string& copy = "") {
  return TableSetting{name, copy.empty() ? name + "_copy1" : copy, column, unit, keepDays, false};
}

TEST(ConfigBuiltInTables, TheFiveInArchiveOrderWithTheirTimeColumns) {
  const std::vector<TableSetting> want = {
      {"orders", "orders_copy1", "create_time", TimeUnit::Temporal, 5, true},
      {"pay_details", "pay_details_copy1", "create_time", TimeUnit::Temporal, 5, true},
      {"user_money_details", "user_money_details_copy1", "create_time", TimeUnit::Temporal, 5, true},
      {"disc_spinning_record", "disc_spinning_record_copy1", "create_time", TimeUnit::Temporal, 5, true},
      {"cash_out", "cash_out_copy1", "create_at", TimeUnit::Temporal, 5, true},
  };
  EXPECT_EQ(config::builtInTables(), want);
}

struct TablesCase {
  const char* name;
  const char* lines;                // below "    mode: chunked\n"
  std::vector<TableSetting> want;   // when accepted
  const char* error = "";           // else the whole error
};
void PrintTo(const TablesCase& c, std::ostream* os) { *os << c.name; }

class ConfigTables : public testing::TestWithParam<TablesCase> {};

TEST_P(ConfigTables, AreReadOrStopTheRun) {
  const TablesCase& c = GetParam();
  const Read r = readTables(c.lines);
  if (*c.error != '\0') {
    EXPECT_FALSE(r.tables);
    EXPECT_EQ(r.error, c.error);
    return;
  }
  ASSERT_TRUE(r.tables) << r.error;
  EXPECT_EQ(*r.tables, c.want);
}

const char* const kLongName = "t234567890123456789012345678901234567890123456789012345678901234";  // 64

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTables,
    testing::Values(
        // Accepted.
        TablesCase{"Absent", "", config::builtInTables()},
        TablesCase{"Null", "    tables: ~\n", config::builtInTables()},
        TablesCase{"TheExampleOfTheReadme",
                   "    tables:\n"
                   "      - name: orders              # a built-in table\n"
                   "        keep_days: 10\n"
                   "      - name: audit_log\n"
                   "        time_column: created_at\n"
                   "        keep_days: 30\n"
                   "        copy_table: audit_log_old\n"
                   "      - name: events\n"
                   "        time_column: ts\n"
                   "        time_unit: seconds\n",
                   {builtIn("orders", 10), declared("audit_log", "created_at", TimeUnit::Temporal, 30, "audit_log_old"),
                    declared("events", "ts", TimeUnit::Seconds)}},
        TablesCase{"OrderAsListed",
                   "    tables: [{name: cash_out}, {name: ev, time_column: at_ms, time_unit: milliseconds}, "
                   "{name: orders, keep_days: \"5\"}]\n",
                   {builtIn("cash_out"), declared("ev", "at_ms", TimeUnit::Milliseconds), builtIn("orders")}},
        TablesCase{"KeepDaysBounds",
                   "    tables:\n      - {name: orders, keep_days: 1}\n      - {name: pay_details, keep_days: 36500}\n",
                   {builtIn("orders", 1), builtIn("pay_details", 36500)}},
        TablesCase{"PlainNamesOfEveryKind",
                   "    tables:\n      - {name: Log$2, time_column: _t, copy_table: 9x}\n"
                   "      - {name: t234567890123456789012345678901234567890123456789012345678901234, time_column: c, "
                   "copy_table: c2}\n",
                   {declared("Log$2", "_t", TimeUnit::Temporal, 5, "9x"),
                    declared(kLongName, "c", TimeUnit::Temporal, 5, "c2")}},

        // Refused, each naming its place.
        TablesCase{"EmptyList", "    tables: []\n", {},
                   "config: prod.archive.tables is empty (list the tables to archive, or leave the key out for the "
                   "built-in ones)"},
        TablesCase{"UnknownKeyInAnEntry", "    tables:\n      - name: orders\n      - name: pay_details\n        keep: 9\n",
                   {},
                   "config: prod.archive.tables[1].keep is not a known key (name, time_column, time_unit, keep_days, "
                   "copy_table)"},
        TablesCase{"ListedTwice", "    tables:\n      - name: orders\n      - name: cash_out\n      - name: orders\n", {},
                   "config: prod.archive.tables[2].name lists \"orders\" again (first at prod.archive.tables[0])"},
        TablesCase{"ListedTwiceInOtherCase",
                   "    tables:\n      - {name: audit, time_column: t}\n      - {name: AUDIT, time_column: t}\n", {},
                   "config: prod.archive.tables[1].name lists \"AUDIT\" again (first at prod.archive.tables[0])"},
        TablesCase{"NullEntry", "    tables:\n      - name: orders\n      -\n", {},
                   "config: prod.archive.tables[1].name is missing (the live table to archive)"},
        TablesCase{"NoName", "    tables:\n      - {time_column: t}\n", {},
                   "config: prod.archive.tables[0].name is missing (the live table to archive)"},
        TablesCase{"NameWithABlank", "    tables:\n      - {name: \"my table\", time_column: t}\n", {},
                   "config: prod.archive.tables[0].name is not valid: \"my table\" (a plain name of 1 to 64 letters, "
                   "digits, _ or $, not all digits)"},
        TablesCase{"NameWithABacktick", "    tables:\n      - {name: \"a`; DROP TABLE b\", time_column: t}\n", {},
                   "config: prod.archive.tables[0].name is not valid: \"a`; DROP TABLE b\" (a plain name of 1 to 64 "
                   "letters, digits, _ or $, not all digits)"},
        TablesCase{"NameWithADot", "    tables:\n      - {name: other.orders, time_column: t}\n", {},
                   "config: prod.archive.tables[0].name is not valid: \"other.orders\" (a plain name of 1 to 64 "
                   "letters, digits, _ or $, not all digits)"},
        TablesCase{"NameOfDigits", "    tables:\n      - {name: 2024, time_column: t}\n", {},
                   "config: prod.archive.tables[0].name is not valid: \"2024\" (a plain name of 1 to 64 letters, "
                   "digits, _ or $, not all digits)"},
        TablesCase{"NameTooLong",
                   "    tables:\n      - {name: t2345678901234567890123456789012345678901234567890123456789012345, "
                   "time_column: t, copy_table: c}\n",
                   {},
                   "config: prod.archive.tables[0].name is not valid: "
                   "\"t2345678901234567890123456789012345678901234567890123456789012345\" (a plain name of 1 to 64 "
                   "letters, digits, _ or $, not all digits)"},
        TablesCase{"DefaultCopyNameTooLong",
                   "    tables:\n      - {name: t234567890123456789012345678901234567890123456789012345678901234, "
                   "time_column: t}\n",
                   {},
                   "config: prod.archive.tables[0].copy_table is not valid: "
                   "\"t234567890123456789012345678901234567890123456789012345678901234_copy1\" (the default copy table "
                   "name is too long; name one)"},
        TablesCase{"NotBuiltInWithoutTimeColumn", "    tables:\n      - name: orders\n      - name: audit_log\n", {},
                   "config: prod.archive.tables[1].time_column is missing: \"audit_log\" is not a built-in table "
                   "(orders, pay_details, user_money_details, disc_spinning_record, cash_out), so its time column must "
                   "be named"},
        TablesCase{"BuiltInNameIsExact", "    tables:\n      - name: Orders\n", {},
                   "config: prod.archive.tables[0].time_column is missing: \"Orders\" is not a built-in table "
                   "(orders, pay_details, user_money_details, disc_spinning_record, cash_out), so its time column must "
                   "be named"},
        TablesCase{"TimeColumnNotPlain", "    tables:\n      - {name: audit, time_column: \"t)\"}\n", {},
                   "config: prod.archive.tables[0].time_column is not valid: \"t)\" (a plain name of 1 to 64 letters, "
                   "digits, _ or $, not all digits)"},
        TablesCase{"TimeUnitHours",
                   "    tables:\n      - name: orders\n      - name: a\n        time_column: t\n"
                   "      - name: events\n        time_column: ts\n        time_unit: hours\n",
                   {},
                   "config: prod.archive.tables[2].time_unit is not valid: \"hours\" (seconds or milliseconds)"},
        TablesCase{"TimeUnitInCapitals", "    tables:\n      - {name: e, time_column: ts, time_unit: Seconds}\n", {},
                   "config: prod.archive.tables[0].time_unit is not valid: \"Seconds\" (seconds or milliseconds)"},
        TablesCase{"KeepDaysZero", "    tables:\n      - {name: orders, keep_days: 0}\n", {},
                   "config: prod.archive.tables[0].keep_days is not valid: \"0\" (a whole number of days from 1 to "
                   "36500)"},
        TablesCase{"KeepDaysTooMany", "    tables:\n      - {name: orders, keep_days: 36501}\n", {},
                   "config: prod.archive.tables[0].keep_days is not valid: \"36501\" (a whole number of days from 1 "
                   "to 36500)"},
        TablesCase{"KeepDaysNegative", "    tables:\n      - {name: a, time_column: t, keep_days: -3}\n", {},
                   "config: prod.archive.tables[0].keep_days is not valid: \"-3\" (a whole number of days from 1 to "
                   "36500)"},
        TablesCase{"KeepDaysWithUnit", "    tables:\n      - {name: orders, keep_days: 10d}\n", {},
                   "config: prod.archive.tables[0].keep_days is not valid: \"10d\" (a whole number of days from 1 to "
                   "36500)"},
        TablesCase{"BuiltInTimeColumn", "    tables:\n      - {name: orders, time_column: paid_at}\n", {},
                   "config: prod.archive.tables[0].time_column cannot be set: \"orders\" is a built-in table with its "
                   "own (only keep_days may change)"},
        TablesCase{"BuiltInTimeUnit", "    tables:\n      - {name: cash_out, time_unit: seconds}\n", {},
                   "config: prod.archive.tables[0].time_unit cannot be set: \"cash_out\" is a built-in table with its "
                   "own (only keep_days may change)"},
        TablesCase{"BuiltInCopyTable", "    tables:\n      - {name: pay_details, copy_table: pay_old}\n", {},
                   "config: prod.archive.tables[0].copy_table cannot be set: \"pay_details\" is a built-in table with "
                   "its own (only keep_days may change)"},
        TablesCase{"CopyTableNotPlain", "    tables:\n      - {name: a, time_column: t, copy_table: \"b c\"}\n", {},
                   "config: prod.archive.tables[0].copy_table is not valid: \"b c\" (a plain name of 1 to 64 letters, "
                   "digits, _ or $, not all digits)"},
        TablesCase{"CopyTableIsTheTableItself", "    tables:\n      - {name: audit, time_column: t, copy_table: Audit}\n",
                   {}, "config: prod.archive.tables[0].copy_table is not valid: \"Audit\" is the live table itself"},
        TablesCase{"ATableThatIsACopyTable",
                   "    tables:\n      - name: orders\n      - {name: orders_copy1, time_column: create_time}\n", {},
                   "config: prod.archive.tables[1].name is not valid: \"orders_copy1\" is the copy table of \"orders\""},
        TablesCase{"ACopyTableThatIsListed",
                   "    tables:\n      - name: orders\n      - {name: a, time_column: t, copy_table: orders}\n", {},
                   "config: prod.archive.tables[1].copy_table is not valid: \"orders\" is archived itself (at "
                   "prod.archive.tables[0])"},
        TablesCase{"OneCopyTableForTwo",
                   "    tables:\n      - {name: a, time_column: t, copy_table: old}\n"
                   "      - {name: b, time_column: t, copy_table: old}\n",
                   {}, "config: prod.archive.tables[1].copy_table is not valid: \"old\" is the copy table of \"a\" too"},
        TablesCase{"EntryAsAName", "    tables: [orders]\n", {},
                   "yaml: unmarshal errors:\n  line 7: cannot unmarshal !!str `orders` into db.TableInfo"},
        TablesCase{"ListAsAMapping", "    tables: {name: orders}\n", {},
                   "yaml: unmarshal errors:\n  line 7: cannot unmarshal !!map into []db.TableInfo"},
        TablesCase{"RepeatedKeyInAnEntry", "    tables:\n      - name: orders\n        name: cash_out\n", {},
                   "yaml: unmarshal errors:\n  line 9: mapping key \"name\" already defined at line 8"},
        TablesCase{"NulByteInAName", "    tables:\n      - {name: \"a\\0b\", time_column: t}\n", {},
                   "config: prod.archive.tables[0].name contains a NUL byte"}),
    [](const testing::TestParamInfo<TablesCase>& p) { return std::string(p.param.name); });

TEST(ConfigTables, TheOtherSectionIsCheckedForUnknownKeysOnly) {
  // Decoding names an unknown key wherever it is; the values of a section
  // that is not selected are never read into settings.
  auto unknown = config::decodeConfig("env: prod\ndev:\n  archive:\n    tables: [{nam: x}]\nprod:\n  host: h\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(),
            "config: dev.archive.tables[0].nam is not a known key (name, time_column, time_unit, keep_days, copy_table)");
  auto cfg = config::decodeConfig("env: prod\ndev:\n  archive:\n    tables: []\nprod:\n  host: h\n");
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  auto settings = config::archiveSettings(*cfg.value().Prod);
  ASSERT_TRUE(settings.ok()) << settings.message();
  EXPECT_EQ(settings.value().tables, config::builtInTables());
}

}  // namespace
