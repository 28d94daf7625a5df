// The command line of db-archiver-once: what the user asked for, read from
// the arguments alone (nothing here touches the configuration or a server).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cli {

struct OnceOptions {
  bool dryRun = false;  // --dry-run: report what a run would do, change nothing
  std::string mode;     // --mode: "paged" or "chunked"; empty keeps the configuration's
};

enum class OnceAction { Run, Help, Version, UsageError };

struct OnceCommand {
  OnceAction action = OnceAction::Run;
  OnceOptions options;
  std::string error;  // UsageError: one line naming the problem, without a line end
};

// Reads the arguments after the program name. --help and --version win over
// everything after them; an unknown option, a stray argument or a --mode
// other than paged or chunked is a usage error. "--mode X" and "--mode=X"
// are both accepted.
OnceCommand parseOnceArgs(std::span<const std::string_view> args);

// The usage text, ending with a line end.
std::string onceUsage();

// "db-archiver-once 1.2.3 (git 0123abcd)", or without the revision when the
// build did not come from a checkout.
std::string versionLine(std::string_view program);

}  // namespace cli
