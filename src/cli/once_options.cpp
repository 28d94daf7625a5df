#include "cli/once_options.h"

namespace cli {

namespace {

constexpr std::string_view kProgram = "db-archiver-once";

OnceCommand usageError(std::string text) {
  OnceCommand c;
  c.action = OnceAction::UsageError;
  c.error = std::string(kProgram) + ": " + std::move(text);
  return c;
}

bool knownMode(std::string_view mode) { return mode == "paged" || mode == "chunked"; }

}  // namespace

OnceCommand parseOnceArgs(std::span<const std::string_view> args) {
  OnceCommand command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      command.action = OnceAction::Help;
      return command;
    }
    if (arg == "--version") {
      command.action = OnceAction::Version;
      return command;
    }
    if (arg == "--dry-run") {
      command.options.dryRun = true;
      continue;
    }
    if (arg == "--mode" || arg.starts_with("--mode=")) {
      std::string_view mode;
      if (arg == "--mode") {
        if (i + 1 == args.size()) return usageError("--mode needs a value: paged or chunked");
        mode = args[++i];
      } else {
        mode = arg.substr(std::string_view("--mode=").size());
      }
      if (!knownMode(mode)) return usageError("unknown mode '" + std::string(mode) + "': use paged or chunked");
      command.options.mode = std::string(mode);
      continue;
    }
    if (arg.starts_with("-")) return usageError("unknown option '" + std::string(arg) + "'");
    return usageError("unexpected argument '" + std::string(arg) + "'");
  }
  return command;
}

std::string onceUsage() {
  return "usage: db-archiver-once [--dry-run] [--mode paged|chunked]\n"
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
}

}  // namespace cli
