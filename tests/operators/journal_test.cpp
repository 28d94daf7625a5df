// Lines fit for the journal: a value the servers send (the dry run's oldest
// time, a table's error) is shown escaped, so that it can neither end its
// line nor send a control sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "archive/db_manager.h"
#include "archive/dry_run.h"
#include "archive/settings_notes.h"
#include "config/db_config.h"
#include "support/output.h"

namespace {

TEST(DryRunTable, ServerTextsAreEscaped) {
  archive::DryRunDatabase db;
  db.name = "shop";
  archive::DryRunTable orders;
  orders.table = "orders";
  orders.beforeCutoff = 3;
  orders.oldest = "2026-01-01\x1b[2J\nforged line\r\x07";
  orders.deleted = 3;
  archive::DryRunTable pay;
  pay.table = "pay_details";
  pay.error = "Error 1146 (42S02): no\x1b]0;title\x07 table\nforged";
  db.tables = {orders, pay};
  const std::string text = archive::formatDryRun(db, "2026-12-15 00:00:00");
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_EQ(text.find("\nforged"), std::string::npos) << text;
  EXPECT_NE(text.find("2026-01-01\\x1b[2J\\nforged line\\r\\x07"), std::string::npos) << text;
  EXPECT_NE(text.find("error: Error 1146 (42S02): no\\x1b]0;title\\x07 table\\nforged\n"), std::string::npos) << text;
  // The heading, the header and one line per table.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

// The keys of the chunked mode in a paged run: one line naming those
// written, nothing otherwise.
struct NoteCase {
  std::string name;
  std::string archive;       // the lines under `archive:`; empty: no key
  std::string modeOverride;  // db-archiver-once --mode
  std::string line;          // what the run says; empty: nothing
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class PagedNotes : public testing::TestWithParam<NoteCase> {};

TEST_P(PagedNotes, OneLineNamesTheKeysThePagedModeDoesNotUse) {
  const NoteCase& c = GetParam();
  std::string yaml = "env: dev\ndev:\n  host: 127.0.0.1\n  port: 3306\n  dbs: [shop]\n";
  if (!c.archive.empty()) yaml += "  archive:\n" + c.archive;
  auto cfg = config::decodeConfig(yaml);
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  archive::RunContext run;
  run.modeOverride = c.modeOverride;
  archive::_useConfig(run, cfg.value());
  testsupport::StdoutCapture capture;
  archive::noteUnusedSettings(run);
  EXPECT_EQ(capture.take(), c.line.empty() ? "" : c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PagedNotes,
    testing::Values(
        NoteCase{"no_archive_key", "", "", ""},
        NoteCase{"paged_keys_only", "    mode: paged\n    databases: 2\n", "", ""},
        NoteCase{"replicas", "    replicas: [\"db2:3306\"]\n", "",
                 "the paged mode does not use archive: replicas; they apply to mode: chunked"},
        NoteCase{"all_three", "    mode: paged\n    max_threads_running: 40\n    workers: 4\n    replicas: [db2:3306]\n",
                 "", "the paged mode does not use archive: replicas, workers, max_threads_running; they apply to mode: chunked"},
        NoteCase{"cluster_queue", "    max_cluster_queue: 100\n", "",
                 "the paged mode does not use archive: max_cluster_queue; they apply to mode: chunked"},
        NoteCase{"workers_of_one_too", "    workers: 1\n", "",
                 "the paged mode does not use archive: workers; they apply to mode: chunked"},
        NoteCase{"chunked", "    mode: chunked\n    workers: 4\n    replicas: [db2:3306]\n", "", ""},
        NoteCase{"chunked_run_paged", "    mode: chunked\n    workers: 4\n", "paged",
                 "the paged mode does not use archive: workers; they apply to mode: chunked"},
        NoteCase{"paged_run_chunked", "    workers: 4\n", "chunked", ""}),
    [](const testing::TestParamInfo<NoteCase>& info) { return info.param.name; });

}  // namespace
