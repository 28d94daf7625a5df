// The texts of db-archiver-once's command line, whole, with named holes for
// base::fill: its usage errors, its usage text and its version line.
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

// The version line, with the git revision when the build came from a checkout.
inline constexpr std::string_view kVersionLine = "{program} {version}";
inline constexpr std::string_view kVersionLineWithRevision = "{program} {version} (git {revision})";

}  // namespace cli::msg
