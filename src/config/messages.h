// The texts of the configuration's errors, whole, with named holes for
// base::fill. Their wording is the established one that operators know.
#pragma once

#include <string_view>

namespace config::msg {

// Choosing the environment.
inline constexpr std::string_view kNoConfig = "config is nil";
inline constexpr std::string_view kEnvNotValid = "config.Env is not valid";
inline constexpr std::string_view kNoSection = "config.{field} is nil: the configuration has no {env} section";

// Reading the file: "open PATH: no such file or directory".
inline constexpr std::string_view kPathError = "{operation} {path}: {cause}";

// A file over the cap: never read whole.
inline constexpr std::string_view kFileTooLarge =
    "read {path}: the file is larger than {max} bytes; a configuration is far smaller";

// A value holding a NUL byte; {place} is "dev.password", "prod.dbs[1]", or
// one of the two places of a key below.
inline constexpr std::string_view kNulByte = "config: {place} contains a NUL byte";
inline constexpr std::string_view kPlaceOfTopKey = "a key";
inline constexpr std::string_view kPlaceOfSectionKey = "{section} key";
// The {place} of a value: "prod.archive.workers", "prod.dbs[1]".
inline constexpr std::string_view kPlaceOfValue = "{mapping}.{key}";
inline constexpr std::string_view kPlaceOfItem = "{list}[{index}]";

// A key inside one of our own mappings that this version does not know;
// {place} is "prod.archive.chunk_row", {known} the keys it knows.
inline constexpr std::string_view kUnknownKey = "config: {place} is not a known key ({known})";

// A key of a section that this version does not know: named, then ignored;
// {place} is "prod.pasword", {known} the section's keys.
inline constexpr std::string_view kUnknownSectionKey = "config: {place} is not a known key; ignored (known: {known})";

// A database the section's `dbs` lists more than once; {place} "prod.dbs".
inline constexpr std::string_view kRepeatedDatabase =
    "config: {place} lists the database {database} more than once; each database is archived once a run";
// No database to archive: {place} "prod.dbs".
inline constexpr std::string_view kNoDatabases = "config: {place} is missing or empty: no database to archive";
inline constexpr std::string_view kDbsPlace = "{section}.dbs";

// password_file: {file} the file's name without its folder (as for the TLS
// files), {cause} the system's words in lower case or one below.
inline constexpr std::string_view kPasswordFileError = "password_file {file}: {cause}";
inline constexpr std::string_view kPasswordFileTooOpen =
    "permissions {mode} are too open: a password file must not be accessible by group or others (chmod 600 "
    "{file})";
inline constexpr std::string_view kPasswordFileNotRegular = "not a regular file";
inline constexpr std::string_view kPasswordFileOpenAcl =
    "its access list lets others than its owner read it: a password file must not be accessible by group or "
    "others";
inline constexpr std::string_view kPasswordFileEmpty = "the file is empty: its first line is the password";
inline constexpr std::string_view kPasswordFileTooLarge = "the file is larger than {max} bytes";
inline constexpr std::string_view kPasswordAndFile =
    "config: the section has both password and password_file; give one of them";

// A value of the settings that is not valid: "config.Timeouts.Read is not
// valid: \"0\" (a whole number of seconds from 1 to 86400)".
inline constexpr std::string_view kNotValid = "config.{key} is not valid: {written} ({wanted})";
// The {key} of a setting of the `archive:` or the `timeouts:` mapping, {field}
// its field name ("Workers", "Read").
inline constexpr std::string_view kArchiveSetting = "Archive.{field}";
inline constexpr std::string_view kTimeoutSetting = "Timeouts.{field}";
// The {wanted} of each setting; the bounds are those of db_config.h
// (kMaxChunkRows, kMaxWorkers, kMaxDatabases, kMaxTimeoutSeconds).
inline constexpr std::string_view kWantedMode = "paged or chunked";
inline constexpr std::string_view kWantedChunkRows = "a whole number from 1 to 100000";
inline constexpr std::string_view kWantedReplica = "host:port";
inline constexpr std::string_view kWantedReplicaLag = "a whole number of seconds, 0 or more";
inline constexpr std::string_view kWantedReplicaWait = "a whole number of seconds, 1 or more";
inline constexpr std::string_view kWantedWorkers = "a whole number from 1 to 16";
inline constexpr std::string_view kWantedDatabases = "a whole number from 1 to 64";
inline constexpr std::string_view kWantedThreadsRunning = "a whole number, 0 or more";
inline constexpr std::string_view kWantedClusterQueue = "a whole number, 0 or more";
inline constexpr std::string_view kWantedTimeout = "a whole number of seconds from 1 to 86400";

// The `tables:` list of `archive:`: {place} is where the value stands
// ("prod.archive.tables[2].time_unit"), {written} the value in quotes,
// {table} the entry's table in quotes.
inline constexpr std::string_view kNotValidAt = "config: {place} is not valid: {written} ({wanted})";
inline constexpr std::string_view kTablesEmpty =
    "config: {place} is empty (list the tables to archive, or leave the key out for the built-in ones)";
inline constexpr std::string_view kTableNameMissing = "config: {place} is missing (the live table to archive)";
inline constexpr std::string_view kTableTwice = "config: {place} lists {table} again (first at {first})";
inline constexpr std::string_view kTableNoTimeColumn =
    "config: {place} is missing: {table} is not a built-in table ({builtIn}), so its time column must be named";
inline constexpr std::string_view kTableBuiltInKey =
    "config: {place} cannot be set: {table} is a built-in table with its own (only keep_days may change)";
inline constexpr std::string_view kTableIsACopy =
    "config: {place} is not valid: {table} is the copy table of {other}";
inline constexpr std::string_view kCopyTableIsListed =
    "config: {place} is not valid: {table} is archived itself (at {first})";
inline constexpr std::string_view kCopyTableShared =
    "config: {place} is not valid: {table} is the copy table of {other} too";
inline constexpr std::string_view kCopyTableIsItself = "config: {place} is not valid: {table} is the live table itself";
inline constexpr std::string_view kWantedTimeUnit = "seconds or milliseconds";
inline constexpr std::string_view kWantedKeepDays = "a whole number of days from 1 to 36500";
inline constexpr std::string_view kWantedName = "a plain name of 1 to 64 letters, digits, _ or $, not all digits";
inline constexpr std::string_view kWantedDefaultCopy = "the default copy table name is too long; name one";

// Decoding its text.
inline constexpr std::string_view kSyntaxOnLine = "yaml: line {line}: {problem}";
inline constexpr std::string_view kSyntax = "yaml: {problem}";
inline constexpr std::string_view kUnmarshalErrors = "yaml: unmarshal errors:";
inline constexpr std::string_view kUnmarshalProblem = "\n  {problem}";
inline constexpr std::string_view kWrongKindValue = "line {line}: cannot unmarshal {tag} `{value}` into {into}";
// A {value} longer than 10 bytes is cut to its first 7 and kCutValue.
inline constexpr std::string_view kCutValue = "{start}...";
inline constexpr std::string_view kWrongKindCollection = "line {line}: cannot unmarshal {tag} into {into}";
inline constexpr std::string_view kRepeatedKey = "line {line}: mapping key {key} already defined at line {first}";
inline constexpr std::string_view kNestedTooDeeply = "document nested too deeply";
inline constexpr std::string_view kReaderFailed = "unexpected failure of the YAML reader";
// The two problems met most often, in the wording of libyaml-based readers.
inline constexpr std::string_view kMapValueHere = "mapping values are not allowed in this context";
inline constexpr std::string_view kUnknownToken = "found character that cannot start any token";

}  // namespace config::msg
