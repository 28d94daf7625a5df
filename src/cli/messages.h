// The texts of the command lines of db-archiver-once and of the daemon,
// whole, with named holes for base::fill: their usage errors, their usage
// texts and the version line.
#pragma once

#include <string_view>

namespace cli::msg {

// Usage errors: one line each, without a line end; {arg} as given.
inline constexpr std::string_view kModeWithoutValue = "db-archiver-once: --mode needs a value: paged or chunked";
inline constexpr std::string_view kUnknownMode = "db-archiver-once: unknown mode '{arg}': use paged or chunked";
inline constexpr std::string_view kUnknownOption = "db-archiver-once: unknown option '{arg}'";
inline constexpr std::string_view kUnexpectedArgument = "db-archiver-once: unexpected argument '{arg}'";

// What a usage error prints on standard error: the error, then the usage.
inline constexpr std::string_view kUsageErrorOutput = "{error}\n{usage}";

inline constexpr std::string_view kUsage =
    "usage: db-archiver-once [--dry-run] [--mode paged|chunked]\n"
    "       db-archiver-once --help | --version\n"
    "\n"
    "Runs the daily archive job once, now, with db_config.yml from the working\n"
    "directory, and exits.\n"
    "\n"
    "  --dry-run        only read: per database and table, the rows before the\n"
    "                   cutoff, the oldest of them, the copies the purge would\n"
    "                   remove and the rows the source delete would remove;\n"
    "                   sends no INSERT, DELETE or lock\n"
    "  --mode MODE      archive this run in MODE (paged or chunked) in place of\n"
    "                   the configuration's mode\n"
    "  --help, -h       this text\n"
    "  --version        the version and the git revision it was built from\n"
    "\n"
    "Exit status: 0 every table was archived or had nothing to archive;\n"
    "1 some table left rows before the cutoff in place (the last line names\n"
    "them; the next run takes them again); 2 a fatal stop (\"panic: ...\" on\n"
    "standard error) or a usage error.\n";

// The daemon's usage errors and usage text.
inline constexpr std::string_view kDaemonUnknownOption = "db-archiver: unknown option '{arg}'";
inline constexpr std::string_view kDaemonUnexpectedArgument = "db-archiver: unexpected argument '{arg}'";
inline constexpr std::string_view kDaemonUsage =
    "usage: db-archiver\n"
    "       db-archiver --help | --version\n"
    "\n"
    "Proves db_config.yml in the working directory (the configuration and every\n"
    "database it lists) at start, then archives every day at 04:00 local time\n"
    "until a signal ends it. db-archiver-once runs the same job once, now.\n"
    "\n"
    "  --help, -h       this text\n"
    "  --version        the version and the git revision it was built from\n"
    "\n"
    "Environment: NO_COLOR set (to any value) leaves the colour escapes out of\n"
    "the statement log; TZ sets the zone of the 04:00 run.\n"
    "\n"
    "Exit status: 2 a fatal stop (\"panic: ...\" on standard error) or a usage\n"
    "error; 1 the daily schedule could not be set up.\n";

// The version line, with the git revision when the build came from a checkout.
inline constexpr std::string_view kVersionLine = "{program} {version}";
inline constexpr std::string_view kVersionLineWithRevision = "{program} {version} (git {revision})";

}  // namespace cli::msg
