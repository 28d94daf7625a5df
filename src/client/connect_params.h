// Where and how a connection logs in: the parts a connection string names,
// already read, and the settings every connection of a pool shares.
#pragma once

#include <string>

#include "client/timeouts.h"
#include "client/tls.h"

namespace client {

struct ConnectParams {
  std::string host;  // without the brackets of an IPv6 address
  unsigned port = 0;
  std::string user, password, dbName;  // dbName as the server is to see it
  TlsSettings tls;  // every connection of a pool uses the same
  Timeouts timeouts;
};

}  // namespace client
