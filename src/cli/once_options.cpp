/*
 * Reads the arguments from left to right into an OnceCommand. Help, version and the first error
 * return at once, while --dry-run and --mode fill in the options and let the loop go on. Nothing
 * is printed here: the caller gets the action and the error text.
 */
#include "cli/once_options.h"

#include "base/escape.h"
#include "base/message.h"
#include "cli/messages.h"

namespace cli {

namespace {

OnceCommand usageError(std::string_view format, std::string_view arg = {}) {
  OnceCommand c;
  c.action = OnceAction::UsageError;
  c.error = base::fill(format, {{"arg", base::escaped(arg)}});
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
        if (i + 1 == args.size()) return usageError(msg::kModeWithoutValue);
        // The next argument is the value whatever it looks like: "--mode --help" is an unknown
        // mode, not a call for help.
        mode = args[++i];
      } else {
        // "--mode=" gives an empty mode, which knownMode() refuses, so an empty options.mode can
        // only mean that none was given.
        mode = arg.substr(std::string_view("--mode=").size());
      }
      if (!knownMode(mode)) return usageError(msg::kUnknownMode, mode);
      command.options.mode = std::string(mode);
      continue;
    }
    if (arg.starts_with("-")) return usageError(msg::kUnknownOption, arg);
    return usageError(msg::kUnexpectedArgument, arg);
  }
  return command;
}

std::string onceUsage() { return std::string(msg::kUsage); }

}  // namespace cli
