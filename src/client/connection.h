// One MariaDB Connector/C connection with the client's fixed settings.
//
// open() logs in over TCP (plain unless the TLS settings ask for TLS, see
// tls.h; with Preferred, Required or VerifyCa the server's greeting is read
// first on a connection of its own that ends before anything of the login
// is sent, each within the connect timeout; the whole login within the connect timeout, each later read and
// write within its own, see timeouts.h; login collation 45, the database selected in the
// login, only the accepted sign-in methods, the connection attributes _os
// "linux" and _platform "amd64"), switches TCP keep-alive on with probing
// short enough to notice a dead peer within the read timeout, sends SET
// NAMES utf8mb4 and sets the session time zone to +00:00 (TIMESTAMP values
// are read and written as UTC). Every request of a
// server to read a local file is refused without opening anything.
//
// A Connection records how its last statement failed: broken() means it must
// not be used again; unsent() means nothing of that statement reached the
// server, so another connection may try it. Destruction sends the quit
// command and closes the socket.
#pragma once

#include <mysql.h>

#include <array>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/connect_params.h"
#include "client/params.h"
#include "client/timeouts.h"
#include "client/tls.h"

namespace client {

class Connection {
 public:
  static base::Result<std::unique_ptr<Connection>> open(const ConnectParams& params);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A text query; its results, if any, are read and discarded.
  base::Status text(std::string_view sql, std::source_location where = std::source_location::current());
  // A text query answering one value: the first column of its first row.
  base::Result<std::string> firstValue(std::string_view sql,
                                       std::source_location where = std::source_location::current());
  base::Status ping(std::source_location where = std::source_location::current());

  // Whether the idle socket still looks usable, checked without blocking: a
  // socket the server closed, or one holding unread data, is not.
  base::Status checkAlive() const;

  MYSQL* handle() { return h_.get(); }
  // Room for the bind arrays of this connection's statements, kept from
  // one statement to the next.
  BindStorage& bindStorage() { return binds_; }

  // Turns the library's report of a failure into the error to return, and
  // records what it means for this connection. Read and write failures are
  // written to the diagnostics with `where` as the code position.
  base::Error fail(unsigned code, const char* sqlState, const char* message, std::source_location where);
  base::Error failFromHandle(std::source_location where = std::source_location::current());
  base::Error failFromStatement(MYSQL_STMT* stmt, std::source_location where = std::source_location::current());

  bool broken() const { return broken_; }
  // The server's last answer on this connection reported an open
  // transaction (SERVER_STATUS_IN_TRANS); unknown counts as open.
  bool inTransaction() const;
  // The same answer reported autocommit on (SERVER_STATUS_AUTOCOMMIT);
  // unknown counts as off.
  bool autocommits() const;
  bool unsent() const { return unsent_; }

 private:
  Connection();
  base::Status connect(const ConnectParams& params);
  // The login with a mode other than Preferred.
  base::Status connectAs(const ConnectParams& params);
  // Whether the server's greeting offers TLS, asked on a connection of its
  // own that ends before anything of the login is sent; its errors are the
  // login's.
  static base::Result<bool> serverOffersTls(const ConnectParams& params);
  // The error of a login that failed on this handle, `accepted` the sign-in
  // methods it allowed.
  base::Error loginFailed(const ConnectParams& params, std::string_view accepted, bool timedOut);
  base::Status applySettings(const Timeouts& timeouts);
  // False when the login failed; `timedOut` tells whether the connect
  // timeout ended it.
  bool logIn(const ConnectParams& params, bool& timedOut);
  void switchKeepAliveOn(const Timeouts& timeouts);
  base::Status runText(std::string_view sql, std::string* firstValue, std::source_location where);

  // The refusing LOAD DATA LOCAL callbacks reach the connection through
  // their user data pointer. They run inside the client library's C frames,
  // so nothing may leave them by an exception.
  static int refuseLocalFile(void** state, const char* fileName, void* self) noexcept;
  static int readNothing(void* state, char* buf, unsigned int len) noexcept;
  static void endNothing(void* state) noexcept;
  static int refusalText(void* state, char* buf, unsigned int len) noexcept;

  struct Closer {
    void operator()(MYSQL* h) const { mysql_close(h); }
  };
  std::unique_ptr<MYSQL, Closer> h_;
  std::array<char, 256> refusedFile_{};  // the last file a server asked for
  BindStorage binds_;
  bool broken_ = false;
  bool unsent_ = false;
};

}  // namespace client
