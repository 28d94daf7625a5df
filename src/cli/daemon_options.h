// The command line of db-archiver, the daemon: --help and --version answer
// without a configuration; anything else is a usage error. No argument at
// all is the daemon's run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cli {

enum class DaemonAction { Run, Help, Version, UsageError };

struct DaemonCommand {
  DaemonAction action = DaemonAction::Run;
  std::string error;  // UsageError: one line naming the problem, without a line end
};

// Reads the arguments after the program name. --help (or -h) and --version
// win over everything after them; any other argument is a usage error.
DaemonCommand parseDaemonArgs(std::span<const std::string_view> args);

// The usage text, ending with a line end.
std::string daemonUsage();

// What the entry point does with its arguments: prints the usage (standard
// output, status 0), the version line (standard output, 0) or the usage
// error and the usage (standard error, 2) and returns that status; nullopt
// when the daemon is to run.
std::optional<int> answerDaemonArgs(std::span<const std::string_view> args);

}  // namespace cli
