// The version line; the only source that sees the generated header, so that
// a new revision rebuilds this file alone.
#include "cli/once_options.h"
#include "base/message.h"
#include "cli/messages.h"
#include "version_info.h"

namespace cli {

std::string versionLine(std::string_view program) {
  const std::string_view revision = DB_ARCHIVER_REVISION;
  if (revision.empty()) return base::fill(msg::kVersionLine, {{"program", program}, {"version", DB_ARCHIVER_VERSION}});
  return base::fill(msg::kVersionLineWithRevision,
                    {{"program", program}, {"version", DB_ARCHIVER_VERSION}, {"revision", revision}});
}

}  // namespace cli
