#include "client/diag.h"

#include <string>

#include "base/local_time.h"
#include "base/output.h"

namespace client::diag {
namespace {

void write(std::string_view position, std::string_view message) {
  std::string line = "[mysql] ";
  line += base::logStamp(std::chrono::system_clock::now());
  line += ' ';
  line += position;
  line += message;
  line += '\n';
  base::printErr(line);
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void at(std::string_view message, std::source_location where) {
  std::string position(baseName(where.file_name()));
  position += ':';
  position += std::to_string(where.line());
  position += ' ';
  write(position, message);
}

void plain(std::string_view message) { write("", message); }

}  // namespace client::diag
