/*
 * Turns the daemon's arguments into an action and answers all but a run. parseDaemonArgs() only
 * decides and prints nothing. answerDaemonArgs() prints the answer on the current output and
 * returns the exit status, or nullopt to let the caller go on to the run.
 */
#include "cli/daemon_options.h"

#include "base/escape.h"
#include "base/message.h"
#include "base/output.h"
#include "cli/messages.h"
#include "cli/once_options.h"

namespace cli {

namespace {

DaemonCommand usageError(std::string_view format, std::string_view arg) {
  DaemonCommand c;
  c.action = DaemonAction::UsageError;
  c.error = base::fill(format, {{"arg", base::escaped(arg)}});
  return c;
}

}  // namespace

DaemonCommand parseDaemonArgs(std::span<const std::string_view> args) {
  DaemonCommand command;
  // Help and version are looked for in the whole list before an argument is refused: "foo --help"
  // shows the help.
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      command.action = DaemonAction::Help;
      return command;
    }
    if (arg == "--version") {
      command.action = DaemonAction::Version;
      return command;
    }
  }
  if (args.empty()) return command;
  // Only the first argument is named: "-x foo" reports "-x". An empty one does not start with "-"
  // and so counts as unexpected.
  const std::string_view arg = args.front();
  return usageError(arg.starts_with("-") ? msg::kDaemonUnknownOption : msg::kDaemonUnexpectedArgument, arg);
}

std::string daemonUsage() { return std::string(msg::kDaemonUsage); }

std::optional<int> answerDaemonArgs(std::span<const std::string_view> args) {
  const DaemonCommand command = parseDaemonArgs(args);
  switch (command.action) {
    case DaemonAction::Help:
      base::printRaw(daemonUsage());
      return 0;
    case DaemonAction::Version:
      base::printLine(versionLine("db-archiver"));
      return 0;
    case DaemonAction::UsageError:
      base::printErr(base::fill(msg::kUsageErrorOutput, {{"error", command.error}, {"usage", daemonUsage()}}));
      return 2;
    case DaemonAction::Run:
      break;
  }
  return std::nullopt;
}

}  // namespace cli
