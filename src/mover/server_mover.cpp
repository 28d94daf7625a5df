#include "mover/server_mover.h"

#include <charconv>

namespace mover {

bool refusesRows(const base::Error& error) {
  if (error.code != base::Code::Server) return false;
  // "Error 1062 (23000): Duplicate entry ..."
  constexpr std::string_view kPrefix = "Error ";
  const std::string& t = error.text;
  const size_t at = t.find(kPrefix);
  if (at == std::string::npos) return false;
  unsigned code = 0;
  const char* from = t.data() + at + kPrefix.size();
  if (std::from_chars(from, t.data() + t.size(), code).ec != std::errc()) return false;
  switch (code) {
    case 1048:  // a column cannot be NULL
    case 1062:  // a duplicate entry of a unique key
    case 1264:  // out of range
    case 1265:  // data truncated
    case 1292:  // an incorrect value
    case 1364:  // a column without a default
    case 1366:  // an incorrect string value
    case 1406:  // data too long
    case 1452:  // a foreign key of the copy table
    case 1586:  // a duplicate entry, the key named
    case 1644:  // a trigger's SIGNAL
    case 1690:  // a value out of range
    case 3140:  // invalid JSON text
    case 3819:  // a check constraint (MySQL)
    case 4025:  // a check constraint (MariaDB)
      return true;
    default:
      return false;
  }
}

}  // namespace mover
