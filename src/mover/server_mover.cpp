#include "mover/server_mover.h"

namespace mover {

bool refusesRows(const base::Error& error) {
  if (error.code != base::Code::Server || !error.serverErrno) return false;
  switch (*error.serverErrno) {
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
