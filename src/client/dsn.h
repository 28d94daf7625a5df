// Reading a connection string of the form
//   user:password@tcp(host:port)/dbname?name=value&name=value
// back into its parts.
//
// The last "/" ends the address part. In the address part the last "@"
// separates the login from the network address, and in the login the first
// ":" separates the user from the password, so a password may hold any
// character and is kept exactly as written. The network address is the text
// inside "tcp(" and the ")" right before that last "/". The database name
// runs up to the first "?" and is percent-decoded; the options follow that
// "?" as "&"-separated name=value pairs with percent-decoded values.
//
// Only the options that this client honours are accepted: charset=utf8mb4,
// parseTime=true (any spelling of true), loc=Local and serverPublicKey=FILE
// (the server's RSA public key, as TlsSettings::serverPublicKey). Anything else would
// silently mean something the client does not do, so it is an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace client {

struct Dsn {
  std::string user, password;
  std::string net;   // always "tcp"
  std::string addr;  // "host:port", "[v6]:port", as written
  std::string dbName;
  std::vector<std::pair<std::string, std::string>> options;  // in the order written
};

base::Result<Dsn> parseDsn(std::string_view text);

// The reader's checks of a login (user, password or both) and of a database
// name, for parts that arrive apart: no NUL byte in either, no "/" in the
// name. The errors are the reader's.
base::Status checkLogin(std::string_view login);
base::Status checkDatabaseName(std::string_view name);

struct HostPort {
  std::string host;  // without the brackets of an IPv6 address
  unsigned port = 0;
};

// Splits "host:port" at the last ":" outside square brackets. The port must
// be a decimal number from 1 to 65535.
base::Result<HostPort> splitHostPort(std::string_view addr);

}  // namespace client
