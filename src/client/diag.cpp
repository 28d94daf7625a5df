/*
 * Assembles a complete line in memory and hands it to one printErr call; at() and plain() differ
 * just in the position they pass to write().
 */
#include "client/diag.h"

#include <string>

#include "base/escape.h"
#include "base/local_time.h"
#include "base/message.h"
#include "base/output.h"
#include "client/messages.h"

namespace client::diag {
namespace {

// Only the message is escaped; a non-empty position must bring its own trailing blank, as
// kDiagPosition does, because kDiagLine puts none between the two.
void write(std::string_view position, std::string_view message) {
  base::printErr(base::fill(msg::kDiagLine, {{"stamp", base::logStamp(std::chrono::system_clock::now())},
                                             {"position", position},
                                             {"message", base::escaped(message)}}));
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void at(std::string_view message, std::source_location where) {
  write(base::fill(msg::kDiagPosition, {{"file", baseName(where.file_name())}, {"line", std::to_string(where.line())}}),
        message);
}

void plain(std::string_view message) { write("", message); }

}  // namespace client::diag
