// Our own mappings (`archive:`, `tls:`, `timeouts:`) are read strictly: a key
// this version does not know is a stop naming it, never a default used in
// silence. Keys at the top of the file and of a section stay ignored. And
// the `timeouts:` values, read and checked.
#include <gtest/gtest.h>

#include <string>

#include "config/db_config.h"

namespace {

// A YAML fragment and the outcome it must have. The test glues the fragment below a fixed head, so
// its own indentation decides where it lands: two spaces keep it inside prod, while no indentation
// starts a new top-level key, as the cases with dev: and logging: do.
struct KeyCase {
  const char* name;
  const char* lines;  // below "prod:"
  const char* want;   // the decode error, or "" when the file is accepted
};
// gtest finds this overload through the argument's namespace, so it has to stay beside KeyCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class OwnKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(OwnKeys, UnknownOnesStopTheDecode) {
  const std::string yaml = std::string("env: prod\nprod:\n  host: h\n  dbs: [shop1]\n") + GetParam().lines;
  auto cfg = config::decodeConfig(yaml);
  if (*GetParam().want == '\0') {
    EXPECT_TRUE(cfg.ok()) << cfg.message();
    return;
  }
  // The whole message is compared below, list of known keys included. Adding, removing or
  // reordering a key of archive, tls or timeouts therefore means updating the cases too.
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.message(), GetParam().want);
}

// Some cases pin less obvious rules. FirstOfSeveral has an unknown key in two mappings and expects
// just timeouts.a to be named. InTheOtherSectionToo shows that a bad key under dev stops the
// decode even though env selects prod. NullValueStillNamed shows that a key without a value still
// counts as present. The closing lambda makes each name part of a test name, so names must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnKeys,
    testing::Values(
        KeyCase{"ArchiveTypo", "  archive:\n    mode: chunked\n    chunk_row: 5\n",
                "config: prod.archive.chunk_row is not a known key (mode, chunk_rows, replicas, max_replica_lag, "
                "max_replica_wait, workers, databases, max_threads_running, max_cluster_queue, tables)"},
        KeyCase{"TlsTypo", "  tls:\n    mode: required\n    cafile: ca.pem\n",
                "config: prod.tls.cafile is not a known key (mode, ca_file, cert_file, key_file)"},
        KeyCase{"TimeoutsTypo", "  timeouts: {connect: 5, reads: 60}\n",
                "config: prod.timeouts.reads is not a known key (connect, read, write)"},
        KeyCase{"CaseMatters", "  timeouts:\n    Read: 60\n",
                "config: prod.timeouts.Read is not a known key (connect, read, write)"},
        KeyCase{"FirstOfSeveral", "  timeouts: {a: 1}\n  archive: {b: 2}\n",
                "config: prod.timeouts.a is not a known key (connect, read, write)"},
        KeyCase{"InTheOtherSectionToo", "dev:\n  archive: {mods: paged}\n",
                "config: dev.archive.mods is not a known key (mode, chunk_rows, replicas, max_replica_lag, "
                "max_replica_wait, workers, databases, max_threads_running, max_cluster_queue, tables)"},
        KeyCase{"NullValueStillNamed", "  archive:\n    chunk_row:\n",
                "config: prod.archive.chunk_row is not a known key (mode, chunk_rows, replicas, max_replica_lag, "
                "max_replica_wait, workers, databases, max_threads_running, max_cluster_queue, tables)"},
        // A wrong kind is the established unmarshal error, reported first.
        KeyCase{"WrongKindBeforeUnknownKey", "  archive: {mode: [x], chunk_row: 5}\n",
                "yaml: unmarshal errors:\n  line 5: cannot unmarshal !!seq into string"},
        KeyCase{"EveryKnownKey",
                "  archive:\n    mode: chunked\n    chunk_rows: 10\n    replicas: [127.0.0.1:3307]\n"
                "    max_replica_lag: 5\n    max_replica_wait: 600\n"
                "  tls: {mode: disabled, ca_file: a, cert_file: b, key_file: c}\n"
                "  timeouts: {connect: 1, read: 2, write: 3}\n",
                ""},
        // Files written for older or newer versions keep working.
        KeyCase{"UnknownSectionKeyIgnored", "  workers: 4\n  future_key: {x: 1}\n", ""},
        KeyCase{"UnknownTopKeyIgnored", "  port: 3306\nlogging: {level: debug}\n", ""}),
    [](const testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// The settings are listed in the order connect, read, write, so {10, 30, 900} means a read timeout
// of 30. They have a default so that the refused cases can leave them out; the test returns before
// looking at them.
struct TimeoutCase {
  const char* name;
  const char* lines;  // below "prod:"
  const char* want;   // the error, or "" with `settings` checked
  config::TimeoutSettings settings{};
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class Timeouts : public testing::TestWithParam<TimeoutCase> {};

// Checking happens in two steps. Decoding has to succeed for every case, even with "ten" or -1,
// because the values are judged later, by timeoutSettings, whose error quotes the text as it was
// written.
TEST_P(Timeouts, AreReadOrRefused) {
  const TimeoutCase& c = GetParam();
  auto cfg = config::decodeConfig(std::string("env: prod\nprod:\n  host: h\n") + c.lines);
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  // The head always contains a prod section with a host, so Prod is set once the decode has
  // succeeded and may be dereferenced here.
  auto settings = config::timeoutSettings(*cfg->Prod);
  if (*c.want != '\0') {
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.message(), c.want);
    return;
  }
  ASSERT_TRUE(settings.ok()) << settings.message();
  EXPECT_EQ(settings.value(), c.settings);
}

// A key left out falls back to its own default, so {read: 30} gives {10, 30, 900}; an absent, null
// or empty mapping gives all three defaults. The bounds are tested from both sides: 86400 is
// accepted, 86401 and 0 are not. Huge has 20 digits, more than a 64-bit integer can hold, and must
// be refused instead of wrapping round into the range. A quoted "60" is read like a bare one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Timeouts,
    testing::Values(
        TimeoutCase{"Absent", "", "", {10, 900, 900}},
        TimeoutCase{"Null", "  timeouts: ~\n", "", {10, 900, 900}},
        TimeoutCase{"Empty", "  timeouts: {}\n", "", {10, 900, 900}},
        TimeoutCase{"Some", "  timeouts: {read: 30}\n", "", {10, 30, 900}},
        TimeoutCase{"All", "  timeouts:\n    connect: 3\n    read: \"60\"\n    write: 86400\n", "", {3, 60, 86400}},
        TimeoutCase{"Zero", "  timeouts: {read: 0}\n",
                    "config.Timeouts.Read is not valid: \"0\" (a whole number of seconds from 1 to 86400)"},
        TimeoutCase{"Negative", "  timeouts: {connect: -1}\n",
                    "config.Timeouts.Connect is not valid: \"-1\" (a whole number of seconds from 1 to 86400)"},
        TimeoutCase{"Word", "  timeouts: {write: ten}\n",
                    "config.Timeouts.Write is not valid: \"ten\" (a whole number of seconds from 1 to 86400)"},
        TimeoutCase{"Fraction", "  timeouts: {read: 1.5}\n",
                    "config.Timeouts.Read is not valid: \"1.5\" (a whole number of seconds from 1 to 86400)"},
        TimeoutCase{"WithUnit", "  timeouts: {read: 30s}\n",
                    "config.Timeouts.Read is not valid: \"30s\" (a whole number of seconds from 1 to 86400)"},
        TimeoutCase{"OverADay", "  timeouts: {read: 86401}\n",
                    "config.Timeouts.Read is not valid: \"86401\" (a whole number of seconds from 1 to 86400)"},
        TimeoutCase{"Huge", "  timeouts: {read: 99999999999999999999}\n",
                    "config.Timeouts.Read is not valid: \"99999999999999999999\" (a whole number of seconds from "
                    "1 to 86400)"}),
    [](const testing::TestParamInfo<TimeoutCase>& p) { return std::string(p.param.name); });

}  // namespace
