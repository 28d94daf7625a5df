// The version line; the only source that sees the generated header, so that
// a new revision rebuilds this file alone.
#include "cli/once_options.h"
#include "version_info.h"

namespace cli {

std::string versionLine(std::string_view program) {
  std::string line = std::string(program) + " " + DB_ARCHIVER_VERSION;
  const std::string_view revision = DB_ARCHIVER_REVISION;
  if (!revision.empty()) line += " (git " + std::string(revision) + ")";
  return line;
}

}  // namespace cli
