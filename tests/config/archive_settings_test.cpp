// The `archive:` key of a section: decoding as text, then reading and
// checking it into the run's settings.
#include <gtest/gtest.h>

#include <string>

#include "config/db_config.h"

namespace {

using config::ArchiveMode;
using config::ArchiveSettings;
using config::ReplicaAddress;

// The settings of the prod section of `yaml`, or the error text.
struct Read {
  // Set only when decoding, section choice and checking all succeeded; otherwise empty, with the
  // text of the first step that failed in `error`.
  std::optional<ArchiveSettings> settings;
  std::string error;
};
// Stops at the first of three steps that refuses (decodeConfig, selectEnvironment,
// archiveSettings), so a test reads a YAML error and a range error from the same field.
Read readSettings(const std::string& archiveLines) {
  const std::string yaml = "env: prod\nprod:\n  host: h\n  dbs: [shop1]\n" + archiveLines;
  auto cfg = config::decodeConfig(yaml);
  if (!cfg.ok()) return {std::nullopt, cfg.message()};
  auto section = config::selectEnvironment(&cfg.value());
  if (!section.ok()) return {std::nullopt, section.message()};
  auto settings = config::archiveSettings(*section.value());
  if (!settings.ok()) return {std::nullopt, settings.message()};
  return {settings.value(), ""};
}

TEST(ArchiveSettings, AFileWithoutTheKeyIsPaged) {
  for (const char* lines : {"", "  archive:\n", "  archive: ~\n", "  archive: {}\n"}) {
    SCOPED_TRACE(lines);
    Read r = readSettings(lines);
    ASSERT_TRUE(r.settings) << r.error;
    // This comparison takes its expectation from the struct itself, so it would still hold after a
    // default was changed there; the numbers spelled out below it are what pins the defaults.
    EXPECT_EQ(*r.settings, ArchiveSettings{});
    EXPECT_EQ(r.settings->mode, ArchiveMode::Paged);
    EXPECT_EQ(r.settings->chunkRows, 1000);
    EXPECT_EQ(r.settings->maxReplicaLag, 5);
    EXPECT_EQ(r.settings->maxReplicaWait, 600);
    EXPECT_EQ(r.settings->workers, 1);
    EXPECT_EQ(r.settings->databases, 1);
    EXPECT_EQ(r.settings->maxThreadsRunning, 0);
    EXPECT_EQ(r.settings->maxClusterQueue, 0);
  }
}

// Each value differs from the default pinned above (250 rows against 1000, a lag of 12 against 5),
// so a key that was skipped shows up as a difference.
TEST(ArchiveSettings, ReadsEveryKey) {
  Read r = readSettings(
      "  archive:\n"
      "    mode: chunked          # rows per transaction below\n"
      "    chunk_rows: 250\n"
      "    replicas:\n"
      "      - 10.0.0.6:3306\n"
      "      - \"[fd00::7]:3307\"\n"
      "      - replica-b.internal:33060\n"
      "    max_replica_lag: 12\n"
      "    max_replica_wait: 90\n"
      "    workers: 4\n"
      "    databases: 3\n"
      "    max_threads_running: 40\n"
      "    max_cluster_queue: 100\n");
  ASSERT_TRUE(r.settings) << r.error;
  ArchiveSettings want;
  want.mode = ArchiveMode::Chunked;
  want.chunkRows = 250;
  // Host, port and the text as written: the brackets of `[fd00::7]:3307` only fence off the
  // address's own colons, so they are gone from the host but stay in the text.
  want.replicas = {ReplicaAddress{"10.0.0.6", 3306, "10.0.0.6:3306"}, ReplicaAddress{"fd00::7", 3307, "[fd00::7]:3307"},
                   ReplicaAddress{"replica-b.internal", 33060, "replica-b.internal:33060"}};
  want.maxReplicaLag = 12;
  want.maxReplicaWait = 90;
  want.workers = 4;
  want.databases = 3;
  want.maxThreadsRunning = 40;
  want.maxClusterQueue = 100;
  EXPECT_EQ(*r.settings, want);
}

struct ValueCase {
  const char* name;
  const char* lines;  // the archive mapping's entries
  const char* want;   // the error, or "" with `rows` / `mode` checked
  // These defaults equal the settings' own, so a case that names only one of them also checks that
  // the other was left alone: SmallestChunk gives 1 row and still expects Paged.
  int rows = 1000;
  ArchiveMode mode = ArchiveMode::Paged;
};
// gtest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ArchiveValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ArchiveValue, IsReadOrRefused) {
  Read r = readSettings(std::string("  archive:\n") + GetParam().lines);
  // An empty `want` stands for success. The refused branch returns early, because there are no
  // settings to look into after it.
  if (*GetParam().want != '\0') {
    EXPECT_FALSE(r.settings);
    EXPECT_EQ(r.error, GetParam().want);
    return;
  }
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->chunkRows, GetParam().rows);
  EXPECT_EQ(r.settings->mode, GetParam().mode);
}

// Limits are tried on both sides: 1 and 100000 chunk rows pass, 0 and 100001 do not; 17 workers is
// one above the limit, port 65536 one above the largest port. `fd00::7:3306` is refused because
// without brackets the port can't be told from the address's last group. A range error quotes the
// value as written, unit included. ReplicasAsText and RepeatedMode fail earlier, in decoding, so
// they carry YAML texts whose lines count from the top of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveValue,
    testing::Values(
        ValueCase{"Paged", "    mode: paged\n", ""},
        ValueCase{"ChunkedDefaultRows", "    mode: chunked\n", "", 1000, ArchiveMode::Chunked},
        ValueCase{"QuotedMode", "    mode: \"chunked\"\n", "", 1000, ArchiveMode::Chunked},
        ValueCase{"SmallestChunk", "    chunk_rows: 1\n", "", 1},
        ValueCase{"LargestChunk", "    chunk_rows: 100000\n", "", 100000},
        ValueCase{"ModeInCapitals", "    mode: Chunked\n",
                  "config.Archive.Mode is not valid: \"Chunked\" (paged or chunked)"},
        ValueCase{"UnknownMode", "    mode: fast\n", "config.Archive.Mode is not valid: \"fast\" (paged or chunked)"},
        ValueCase{"ChunkOfZero", "    chunk_rows: 0\n",
                  "config.Archive.ChunkRows is not valid: \"0\" (a whole number from 1 to 100000)"},
        ValueCase{"ChunkTooLarge", "    chunk_rows: 100001\n",
                  "config.Archive.ChunkRows is not valid: \"100001\" (a whole number from 1 to 100000)"},
        ValueCase{"NegativeChunk", "    chunk_rows: -5\n",
                  "config.Archive.ChunkRows is not valid: \"-5\" (a whole number from 1 to 100000)"},
        ValueCase{"ChunkWithUnit", "    chunk_rows: 1k\n",
                  "config.Archive.ChunkRows is not valid: \"1k\" (a whole number from 1 to 100000)"},
        ValueCase{"ReplicaWithoutPort", "    replicas: [db2]\n",
                  "config.Archive.Replicas is not valid: \"db2\" (host:port)"},
        ValueCase{"ReplicaWithoutHost", "    replicas: [\":3306\"]\n",
                  "config.Archive.Replicas is not valid: \":3306\" (host:port)"},
        ValueCase{"ReplicaPortZero", "    replicas: [\"db2:0\"]\n",
                  "config.Archive.Replicas is not valid: \"db2:0\" (host:port)"},
        ValueCase{"ReplicaPortTooLarge", "    replicas: [\"db2:65536\"]\n",
                  "config.Archive.Replicas is not valid: \"db2:65536\" (host:port)"},
        ValueCase{"BareIpv6Replica", "    replicas: [\"fd00::7:3306\"]\n",
                  "config.Archive.Replicas is not valid: \"fd00::7:3306\" (host:port)"},
        ValueCase{"ReplicaWithPath", "    replicas: [\"db2/x:3306\"]\n",
                  "config.Archive.Replicas is not valid: \"db2/x:3306\" (host:port)"},
        ValueCase{"NegativeLag", "    max_replica_lag: -1\n",
                  "config.Archive.MaxReplicaLag is not valid: \"-1\" (a whole number of seconds, 0 or more)"},
        ValueCase{"WaitOfZero", "    max_replica_wait: 0\n",
                  "config.Archive.MaxReplicaWait is not valid: \"0\" (a whole number of seconds, 1 or more)"},
        ValueCase{"WaitWithUnit", "    max_replica_wait: 10m\n",
                  "config.Archive.MaxReplicaWait is not valid: \"10m\" (a whole number of seconds, 1 or more)"},
        ValueCase{"NegativeWait", "    max_replica_wait: -600\n",
                  "config.Archive.MaxReplicaWait is not valid: \"-600\" (a whole number of seconds, 1 or more)"},
        ValueCase{"NoWorkers", "    workers: 0\n",
                  "config.Archive.Workers is not valid: \"0\" (a whole number from 1 to 16)"},
        ValueCase{"TooManyWorkers", "    workers: 17\n",
                  "config.Archive.Workers is not valid: \"17\" (a whole number from 1 to 16)"},
        ValueCase{"NoDatabases", "    databases: 0\n",
                  "config.Archive.Databases is not valid: \"0\" (a whole number from 1 to 64)"},
        ValueCase{"DatabasesAsWord", "    databases: all\n",
                  "config.Archive.Databases is not valid: \"all\" (a whole number from 1 to 64)"},
        ValueCase{"NegativeThreads", "    max_threads_running: -1\n",
                  "config.Archive.MaxThreadsRunning is not valid: \"-1\" (a whole number, 0 or more)"},
        ValueCase{"NegativeClusterQueue", "    max_cluster_queue: -1\n",
                  "config.Archive.MaxClusterQueue is not valid: \"-1\" (a whole number, 0 or more)"},
        ValueCase{"ClusterQueueAsWord", "    max_cluster_queue: many\n",
                  "config.Archive.MaxClusterQueue is not valid: \"many\" (a whole number, 0 or more)"},
        ValueCase{"ReplicasAsText", "    replicas: db2:3306\n",
                  "yaml: unmarshal errors:\n  line 6: cannot unmarshal !!str `db2:3306` into []string"},
        ValueCase{"RepeatedMode", "    mode: paged\n    mode: chunked\n",
                  "yaml: unmarshal errors:\n  line 7: mapping key \"mode\" already defined at line 6"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal comes from decodeConfig, before the mode is looked at: `chunked` is a valid mode but
// no mapping.
TEST(ArchiveSettings, AScalarInPlaceOfTheMappingIsTheUsualKindError) {
  Read r = readSettings("  archive: chunked\n");
  EXPECT_EQ(r.error, "yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `chunked` into db.ArchiveInfo");
}

// Decoding keeps dev's `wrong` as plain text and succeeds; values are checked by archiveSettings,
// which is given the prod section alone. A bad value in another section therefore doesn't get in
// the way.
TEST(ArchiveSettings, OnlyTheSelectedSectionIsRead) {
  auto cfg = config::decodeConfig(
      "env: prod\ndev:\n  archive:\n    mode: wrong\nprod:\n  archive:\n    mode: chunked\n    chunk_rows: 10\n");
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  auto settings = config::archiveSettings(*cfg.value().Prod);
  ASSERT_TRUE(settings.ok()) << settings.message();
  EXPECT_EQ(settings.value().chunkRows, 10);
}

// An override is matched whole, without case folding or trimming, so `chunked ` with its trailing
// blank is refused. Empty text is an error here, while an `archive:` key without a value means the
// defaults.
TEST(ArchiveMode, OverrideTextsAreReadExactly) {
  EXPECT_EQ(config::parseArchiveMode("paged").value(), ArchiveMode::Paged);
  EXPECT_EQ(config::parseArchiveMode("chunked").value(), ArchiveMode::Chunked);
  for (const char* bad : {"", "CHUNKED", "chunked ", "page"}) {
    auto mode = config::parseArchiveMode(bad);
    ASSERT_FALSE(mode.ok()) << bad;
    EXPECT_EQ(mode.message(), "config.Archive.Mode is not valid: \"" + std::string(bad) + "\" (paged or chunked)");
  }
}

}  // namespace
