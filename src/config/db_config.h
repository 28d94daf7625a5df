// The configuration file db_config.yml: the records it decodes into, how its
// text is decoded, and the choice of the environment to use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

// The `tls:` mapping of a section, each value as written (the archive layer
// checks them): mode disabled, required, verify_ca or verify_identity, the
// CA file, and an optional client certificate with its key.
struct TlsInfo {
  std::string Mode;
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;

  friend bool operator==(const TlsInfo&, const TlsInfo&) = default;
};

// One entry of `archive: {tables: [...]}`, every value as written (a null
// entry has every field empty); archiveSettings() reads and checks it.
struct TableInfo {
  std::string Name;        // the live table
  std::string TimeColumn;  // the column the cutoff compares
  std::string TimeUnit;    // "seconds" or "milliseconds" for an integer column; empty: a temporal one
  std::string KeepDays;    // days kept live, 1 to 36500
  std::string CopyTable;   // the copy table

  friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

// The `tables:` list of an `archive:` key and where it stands in the file
// ("prod.archive.tables"), so that its errors can name the entry.
struct TablesInfo {
  std::string Place;
  std::vector<TableInfo> Entries;  // in the file's order

  friend bool operator==(const TablesInfo&, const TablesInfo&) = default;
};

// The `archive:` key of a section, as written: every value is text, as
// elsewhere in the file; archiveSettings() reads and checks it.
struct ArchiveInfo {
  std::string Mode;                   // "paged" or "chunked"; empty: paged
  std::string ChunkRows;              // rows per transaction, 1 to 100000
  std::vector<std::string> Replicas;  // host:port of each replica to watch
  std::string MaxReplicaLag;          // seconds
  std::string MaxReplicaWait;         // seconds a table may wait for its replicas in all
  std::string Workers;                // workers per table in chunked mode, 1 to 16
  std::string Databases;              // databases archived at once, 1 to 64
  std::string MaxThreadsRunning;      // the primary's Threads_running above which chunks wait; 0: off
  std::string MaxClusterQueue;        // a cluster queue's length above which chunks wait; 0: off
  std::optional<TablesInfo> Tables = {};  // absent or null: the five built-in tables

  friend bool operator==(const ArchiveInfo&, const ArchiveInfo&) = default;
};

// The `timeouts:` key of a section, in seconds, as written; timeoutSettings()
// reads and checks it.
struct TimeoutsInfo {
  std::string Connect;  // the whole login: TCP connect, greeting, sign-in
  std::string Read;     // one wait for the server's answer
  std::string Write;    // one wait to send a statement

  friend bool operator==(const TimeoutsInfo&, const TimeoutsInfo&) = default;
};

// What the decode of a section ignored: one warning per key this version
// does not know (msg::kUnknownSectionKey), in the order written, for the
// run to print when the section is the one selected. Not part of the
// section's value: sections that differ only in it compare equal.
struct IgnoredKeys {
  std::vector<std::string> warnings;

  friend bool operator==(const IgnoredKeys&, const IgnoredKeys&) { return true; }
};

// One environment: the server to log in to and the databases to archive.
struct ConnectInfo {
  std::string Host;
  std::string Name;
  std::string Password;
  std::string Port;
  std::vector<std::string> Dbs;  // archiving order; empty when absent or null
  std::optional<TlsInfo> Tls = {};  // absent or null: plain TCP, as always
  // metrics_file: where each run's metrics are written (Prometheus text
  // format); empty when absent: no metrics.
  std::string MetricsFile{};
  // How the tables are archived; absent or null: the paged daily archive.
  std::optional<ArchiveInfo> Archive = {};
  // server_public_key: a copy of the server's RSA public key file (PEM), for
  // a MySQL login (caching_sha2_password) without TLS; empty when absent.
  std::string ServerPublicKey{};
  // How long a connection waits for the server; absent or null: the defaults.
  std::optional<TimeoutsInfo> Timeouts = {};
  // password_file: a file whose first line is the password, in place of
  // `password` (readPasswordFile); empty when absent.
  std::string PasswordFile{};
  IgnoredKeys Ignored{};

  friend bool operator==(const ConnectInfo&, const ConnectInfo&) = default;
};

// The whole file.
struct Config {
  std::string Env;  // "dev" or "prod" to be usable
  std::optional<ConnectInfo> Dev;
  std::optional<ConnectInfo> Prod;

  friend bool operator==(const Config&, const Config&) = default;
};

// Decodes the first YAML document of `yamlText` (a "---" line ends it) into a
// Config. Keys match exactly. Unknown keys at the top of the file are
// ignored, those of a section too but each with a warning in its
// `Ignored` (files written for older or newer versions); inside
// our own mappings (`archive:`, `tls:`, `timeouts:`, each entry of
// `archive: {tables: [...]}`) an unknown key is an error naming it and the
// keys it knows (msg::kUnknownKey). Every value is
// kept as the text written (3306, 0123 and true stay text); a null value
// leaves a text field empty and a section or `dbs` absent, and null `dbs`
// entries are skipped. An empty or comment-only text gives an empty Config.
//
// Errors carry the messages users see:
//   "yaml: line N: <problem>" for a syntax error (no line part on line 1);
//   "yaml: unmarshal errors:" then "\n  <problem>" for each value of the
//   wrong kind ("line N: cannot unmarshal !!str `db1` into []string") and
//   each repeated key ("line N: mapping key \"host\" already defined at line
//   M"), in document order. A mapping with a repeated key is not looked into.
// A value holding a NUL byte (or a database name holding "%00", which the
// connection string reads as one) gives "config: dev.password contains a
// NUL byte", naming the first such value's place. A NUL byte is reported
// first, then the unmarshal errors, then the first unknown key.
// Never throws, whatever the input; nesting depth is bounded by the reader.
base::Result<Config> decodeConfig(std::string_view yamlText);

// Reads the file `path` whole and decodes it. A file that cannot be read
// gives "open PATH: <cause>" or, for a directory, "read PATH: <cause>", with
// PATH as given and the system's cause in lower case ("no such file or
// directory", "permission denied", "is a directory"). A file larger than
// 1 MiB is refused ("read PATH: the file is larger than 1048576 bytes; ...")
// without reading more than one byte past that.
base::Result<Config> readConfigFile(const std::string& path);

// The section that `cfg->Env` names: "dev" or "prod", byte for byte. Errors:
// "config is nil" for no configuration, "config.Env is not valid" for any
// other Env, and "config.Dev is nil: ..." / "config.Prod is nil: ..." when
// the named section is absent. The pointer refers into *cfg.
base::Result<const ConnectInfo*> selectEnvironment(const Config* cfg);

// The section's `dbs` (of the environment `env`) checked: a database listed
// twice, byte for byte (CaseDb and casedb are two), is msg::kRepeatedDatabase
// naming it.
base::Status checkDatabaseList(const ConnectInfo& info, std::string_view env);

// What says that the section of `env` names no database to archive
// (msg::kNoDatabases): "config: prod.dbs is missing or empty: ...".
std::string noDatabasesText(std::string_view env);

// How a run archives its tables.
enum class ArchiveMode { Paged, Chunked };

struct ReplicaAddress {
  std::string host;
  unsigned port = 0;
  std::string text;  // as written, for messages

  friend bool operator==(const ReplicaAddress&, const ReplicaAddress&) = default;
};

// How a table's time column holds its time: a DATETIME, DATETIME(n),
// TIMESTAMP or DATE column, or a whole number of Unix seconds or
// milliseconds.
enum class TimeUnit { Temporal, Seconds, Milliseconds };

// One table a run archives, read and checked (`archive: {tables: [...]}`).
struct TableSetting {
  std::string name;        // the live table
  std::string copyTable;   // its copy table; default: name + "_copy1"
  std::string timeColumn;  // the column the cutoff compares; a built-in table's own
  TimeUnit timeUnit = TimeUnit::Temporal;
  int keepDays = 5;        // rows older than local midnight keepDays days back are archived
  bool builtIn = false;    // one of the five tables this program knows, with its own statements

  friend bool operator==(const TableSetting&, const TableSetting&) = default;
};

inline constexpr int kDefaultKeepDays = 5, kMaxKeepDays = 36500;

// The five built-in tables in archive order, each kept kDefaultKeepDays:
// what a section without `tables:` archives.
std::vector<TableSetting> builtInTables();

// The `archive:` key read and checked.
struct ArchiveSettings {
  ArchiveMode mode = ArchiveMode::Paged;
  int chunkRows = 1000;
  std::vector<ReplicaAddress> replicas;
  int maxReplicaLag = 5;  // seconds
  int maxReplicaWait = 600;  // seconds a table waits for its replicas in all before it stops
  int workers = 1;            // chunked mode: workers moving disjoint key ranges of a table at once
  int databases = 1;          // databases archived at once, each on its own connections
  int maxThreadsRunning = 0;  // chunks wait while the primary's Threads_running exceeds it; 0: never
  // Chunks wait while a Galera node's receive queue or a group member's
  // applier or certification queue exceeds it, or flow control paused; 0: never.
  int maxClusterQueue = 0;
  std::vector<TableSetting> tables = builtInTables();  // archived in this order

  friend bool operator==(const ArchiveSettings&, const ArchiveSettings&) = default;
};

inline constexpr int kMinChunkRows = 1, kMaxChunkRows = 100000;
inline constexpr int kMaxWorkers = 16, kMaxDatabases = 64;

// "paged" or "chunked", byte for byte; anything else is
// "config.Archive.Mode is not valid: \"<text>\" (paged or chunked)".
base::Result<ArchiveMode> parseArchiveMode(std::string_view text);

// The settings of a section's `archive:` key; the defaults when it is
// absent. Errors name the key and the value written:
//   config.Archive.Mode is not valid: "fast" (paged or chunked)
//   config.Archive.ChunkRows is not valid: "0" (a whole number from 1 to 100000)
//   config.Archive.Replicas is not valid: "db2" (host:port)
//   config.Archive.MaxReplicaLag is not valid: "-1" (a whole number of seconds, 0 or more)
//   config.Archive.MaxReplicaWait is not valid: "0" (a whole number of seconds, 1 or more)
//   config.Archive.Workers is not valid: "0" (a whole number from 1 to 16)
//   config.Archive.Databases is not valid: "0" (a whole number from 1 to 64)
//   config.Archive.MaxThreadsRunning is not valid: "-1" (a whole number, 0 or more)
//   config.Archive.MaxClusterQueue is not valid: "-1" (a whole number, 0 or more)
// The `tables:` entries are named by their place in the file:
//   config: prod.archive.tables[2].time_unit is not valid: "hours" (seconds or milliseconds)
// An empty list, an entry without a name, a name, time_column or copy_table
// that is not a plain name (1 to 64 of [A-Za-z0-9_$], not all digits), a
// table listed twice, a table that is another one's copy table or two tables
// with one copy table, a table that is not built-in without time_column, a
// built-in one with time_column, time_unit or copy_table (only keep_days may
// change), a time_unit other than seconds or milliseconds, keep_days out of
// 1 to 36500: each is an error (msg::kTables... and msg::kNotValidAt).
base::Result<ArchiveSettings> archiveSettings(const ConnectInfo& info);

// How long every connection waits for the server, in seconds.
struct TimeoutSettings {
  int connect = 10;
  int read = 900;
  int write = 900;

  friend bool operator==(const TimeoutSettings&, const TimeoutSettings&) = default;
};

inline constexpr int kMaxTimeoutSeconds = 86400;

// The settings of a section's `timeouts:` key; the defaults for the keys it
// leaves out. 0, a negative or a non-number is refused:
//   config.Timeouts.Read is not valid: "0" (a whole number of seconds from 1 to 86400)
base::Result<TimeoutSettings> timeoutSettings(const ConnectInfo& info);

}  // namespace config
