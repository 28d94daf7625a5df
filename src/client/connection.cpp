#include "client/connection.h"

#include <errmsg.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/message.h"
#include "client/diag.h"
#include "client/errors.h"
#include "client/messages.h"
#include "client/pool.h"

namespace client {
namespace {

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

struct ResultFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultFree>;

// The sign-in method named in the library's "could not be loaded" error, or
// "". The library reports that text under more than one error number.
std::string unloadableSignIn(std::string_view message) {
  constexpr std::string_view kPrefix = "Plugin ";
  size_t end = message.find(" could not be loaded");
  if (!message.starts_with(kPrefix) || end == std::string_view::npos) return "";
  return std::string(message.substr(kPrefix.size(), end - kPrefix.size()));
}

// A sign-in method no server names: with it as the only one accepted, the
// library stops right after reading the server's greeting, before it sends
// anything of the login.
constexpr const char* kNoSignIn = "none";

}  // namespace

Connection::Connection() : h_(mysql_init(nullptr)) {}

Connection::~Connection() = default;

bool Connection::inTransaction() const {
  unsigned int status = 0;
  if (mariadb_get_infov(h_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

bool Connection::autocommits() const {
  unsigned int status = 0;
  if (mariadb_get_infov(h_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_AUTOCOMMIT) != 0;
}

base::Result<std::unique_ptr<Connection>> Connection::open(const ConnectParams& params) {
  initLibraryOnce();
  std::unique_ptr<Connection> c(new Connection());
  if (!c->h_) return base::Error{std::string(msg::kNoHandle)};
  if (auto st = c->connect(params); !st.ok()) return st.error();
  return c;
}

base::Status Connection::connect(const ConnectParams& params) {
  // Unless it checks the host name, the library goes on over plain TCP with
  // a server that offers no TLS, and, believing the session encrypted, would
  // send a MySQL password there in clear text when the server asks for it
  // (caching_sha2_password's full login). So the greeting is read first: a
  // server without TLS is refused before the login, or signed in to as a
  // plain one when TLS is only preferred.
  const TlsMode mode = params.tls.mode;
  if (mode != TlsMode::Preferred && mode != TlsMode::Required && mode != TlsMode::VerifyCa) return connectAs(params);
  auto offered = serverOffersTls(params);
  if (!offered.ok()) return offered.error();
  if (mode != TlsMode::Preferred) {
    if (!offered.value()) return base::Error{std::string(msg::kTlsNotOffered), base::Code::Refused};
    return connectAs(params);
  }
  ConnectParams resolved = params;
  resolved.tls = resolvePreferred(params.tls, offered.value());
  return connectAs(resolved);
}

base::Result<bool> Connection::serverOffersTls(const ConnectParams& params) {
  Connection probe;
  if (!probe.h_) return base::Error{std::string(msg::kNoHandle)};
  if (auto st = probe.applySettings(params.timeouts); !st.ok()) return st.error();
  MYSQL* h = probe.h_.get();
  if (mysql_optionsv(h, MARIADB_OPT_RESTRICTED_AUTH, kNoSignIn) != 0)
    return base::Error{std::string(msg::kSettingRefused)};
  bool timedOut = false;
  // The login cannot succeed; when it fails for want of a method, the
  // greeting was read whole and its capabilities are the server's.
  if (!probe.logIn(params, timedOut) && mysql_errno(h) == CR_PLUGIN_NOT_ALLOWED &&
      (h->server_capabilities & CLIENT_PROTOCOL_41) != 0)
    return (h->server_capabilities & CLIENT_SSL) != 0;
  return probe.loginFailed(params, kNoSignIn, timedOut);
}

base::Status Connection::connectAs(const ConnectParams& params) {
  if (auto st = applySettings(params.timeouts); !st.ok()) return st;
  MYSQL* h = h_.get();
  // Clear-text and old-style passwords are never accepted: the first hands
  // the password to any server that asks, the second is too weak to protect
  // it.
  const char* accepted = acceptedSignIns(params.tls);
  if (mysql_optionsv(h, MARIADB_OPT_RESTRICTED_AUTH, accepted) != 0) return base::Error{std::string(msg::kSettingRefused)};
  if (auto st = applyTls(h, params.tls); !st.ok()) return st;
  bool timedOut = false;
  const bool loggedIn = logIn(params, timedOut);
  // Connector/C 3.3 frees every option at close but this one; it is needed
  // for the login only.
  if (!params.tls.serverPublicKey.empty()) mysql_optionsv(h, MYSQL_SERVER_PUBLIC_KEY, nullptr);
  if (!loggedIn) return loginFailed(params, accepted, timedOut);
  if (auto st = checkEncrypted(h, params.tls); !st.ok()) {
    broken_ = true;
    return st;
  }
  switchKeepAliveOn(params.timeouts);
  if (auto st = text("SET NAMES utf8mb4"); !st.ok()) return st;
  // TIMESTAMP values travel as UTC digits both ways: in a zone with
  // daylight-saving time the hour that repeats would otherwise be read as a
  // wall time that names two instants, and written back as the later one.
  return text("SET time_zone = '+00:00'");
}

base::Error Connection::loginFailed(const ConnectParams& params, std::string_view accepted, bool timedOut) {
  MYSQL* h = h_.get();
  const unsigned code = mysql_errno(h);
  if (timedOut) {
    diag::at(mysql_error(h));
    broken_ = true;
    const std::string seconds = std::to_string(params.timeouts.connect.count());
    return base::Error{base::fill(msg::kLoginTimedOut, {{"seconds", seconds}}), base::Code::ConnectionLost};
  }
  // A greeting cut short leaves the library without the server's
  // capabilities; it then falls back to the old sign-in and refuses that.
  const bool greetingCut = code == CR_PLUGIN_NOT_ALLOWED && (h->server_capabilities & CLIENT_PROTOCOL_41) == 0;
  if (greetingCut || code == CR_SERVER_HANDSHAKE_ERR) {
    broken_ = true;
    return base::Error{base::fill(msg::kBrokenHandshake,
                                  {{"why", greetingCut ? std::string(msg::kGreetingCut) : mysql_error(h)}})};
  }
  if (code == CR_PLUGIN_NOT_ALLOWED) {
    // The library's own text names the method from a stale buffer, so it
    // is replaced by one that says what was refused.
    broken_ = true;
    // Named right, a method held back for want of a trusted key gets the
    // text that says what to configure.
    const std::string_view said = mysql_error(h);
    const bool keyless = std::string_view(accepted).find("sha256_password") == std::string_view::npos;
    if (keyless && (said.find("caching_sha2_password") != std::string_view::npos ||
                    said.find("sha256_password") != std::string_view::npos))
      return base::Error{std::string(msg::kSignInNeedsKey)};
    return base::Error{base::fill(msg::kSignInRefused, {{"methods", accepted}})};
  }
  if (std::string method = unloadableSignIn(mysql_error(h)); !method.empty()) {
    diag::at(base::fill(msg::kDiagUnknownSignIn, {{"method", method}}));
    broken_ = true;
    return base::Error{mysql_error(h)};
  }
  if (code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED) {
    diag::at(mysql_error(h));
    broken_ = true;
    return base::Error{base::fill(msg::kBrokenHandshake, {{"why", withoutPaths(mysql_error(h), params.tls)}}),
                       base::Code::ConnectionLost};
  }
  if (code == CR_SSL_CONNECTION_ERROR) {
    // A TLS setting that cannot be met, in the library's own words; not a
    // connection lost in a statement.
    broken_ = true;
    return base::Error{withoutPaths(mysql_error(h), params.tls)};
  }
  base::Error failed = failFromHandle();
  failed.text = withoutPaths(std::move(failed.text), params.tls);
  return failed;
}

base::Status Connection::applySettings(const Timeouts& timeouts) {
  MYSQL* h = h_.get();
  unsigned int tcp = MYSQL_PROTOCOL_TCP;  // "localhost" would otherwise mean the unix socket
  unsigned int connectSeconds = static_cast<unsigned int>(timeouts.connect.count());
  unsigned int readSeconds = static_cast<unsigned int>(timeouts.read.count());
  unsigned int writeSeconds = static_cast<unsigned int>(timeouts.write.count());
  my_bool off = 0;
  unsigned int localFiles = 1;  // announced; every request is refused below
  size_t maxPacket = kMaxPacket;
  int failed = 0;
  failed |= mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &tcp);
  // A server that stops answering fails the statement instead of holding
  // the run (and its database lock) for good.
  failed |= mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
  failed |= mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &readSeconds);
  failed |= mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &writeSeconds);
  failed |= mysql_optionsv(h, MYSQL_OPT_SSL_ENFORCE, &off);
  // A silent reconnect would lose the session (an open transaction) and
  // could send a statement twice.
  failed |= mysql_optionsv(h, MYSQL_OPT_RECONNECT, &off);
  failed |= mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  failed |= mysql_optionsv(h, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
  failed |= mysql_optionsv(h, MYSQL_OPT_LOCAL_INFILE, &localFiles);
  failed |= mysql_optionsv(h, MYSQL_OPT_NONBLOCK, 0);  // for the login only: see logIn()
  // Connection attributes: Connector/C sets _client_name, _client_version,
  // _os, _platform, _pid and _server_host itself while connecting and
  // replaces any value given for them beforehand; logIn() names the
  // operating system and platform.
  mysql_set_local_infile_handler(h, refuseLocalFile, readNothing, endNothing, refusalText, this);
  if (failed != 0) return base::Error{std::string(msg::kSettingRefused)};
  return base::Status::OK();
}

// The library fills in its own connection attributes as the connect begins,
// replacing any given before; the non-blocking connect hands control back
// while it waits for the server, before the login is sent, and that is
// where the operating system and platform get the names this client
// announces. Every wait of the login ends by the connect timeout's
// deadline, so a peer that accepts the connection and never speaks cannot
// hold it.
bool Connection::logIn(const ConnectParams& params, bool& timedOut) {
  using namespace std::chrono;
  MYSQL* h = h_.get();
  MYSQL* ret = nullptr;
  const steady_clock::time_point deadline = steady_clock::now() + params.timeouts.connect;
  int status = mysql_real_connect_start(&ret, h, params.host.c_str(), params.user.c_str(), params.password.c_str(),
                                        params.dbName.empty() ? nullptr : params.dbName.c_str(), params.port,
                                        nullptr, 0);
  while (status != 0) {
    mysql_optionsv(h, MYSQL_OPT_CONNECT_ATTR_DELETE, "_os");
    mysql_optionsv(h, MYSQL_OPT_CONNECT_ATTR_ADD, "_os", "linux");
    mysql_optionsv(h, MYSQL_OPT_CONNECT_ATTR_DELETE, "_platform");
    mysql_optionsv(h, MYSQL_OPT_CONNECT_ATTR_ADD, "_platform", "amd64");
    pollfd p{mysql_get_socket(h), 0, 0};
    if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    int ready;
    bool deadlineCame = false;
    do {
      long long left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left < 0) left = 0;
      long long wait = left;
      if (status & MYSQL_WAIT_TIMEOUT) wait = std::min<long long>(wait, mysql_get_timeout_value_ms(h));
      ready = ::poll(&p, 1, static_cast<int>(wait));
      // The library's own wait may end a moment before the deadline.
      deadlineCame = ready == 0 && wait + 5 >= left;
    } while (ready < 0 && errno == EINTR);
    int happened = 0;
    if (ready == 0) {
      // The library's own wait, or the login's deadline, ran out: told so,
      // the library fails the step it waits in.
      happened = MYSQL_WAIT_TIMEOUT;
      timedOut = timedOut || deadlineCame;
    } else {
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
      if (p.revents & (POLLOUT | POLLERR)) happened |= MYSQL_WAIT_WRITE;
      if (p.revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
    }
    status = mysql_real_connect_cont(&ret, h, happened);
  }
  if (ret != nullptr) timedOut = false;
  return ret != nullptr;
}

void Connection::switchKeepAliveOn(const Timeouts& timeouts) {
  const int fd = mysql_get_socket(h_.get());
  const KeepAlive probing = keepAliveFor(timeouts.read);
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &probing.idleSeconds, sizeof probing.idleSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &probing.intervalSeconds, sizeof probing.intervalSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probing.count, sizeof probing.count) != 0) {
    diag::plain(base::fill(msg::kDiagKeepAlive, {{"cause", std::strerror(errno)}}));
  }
}

base::Status Connection::text(std::string_view sql, std::source_location where) {
  return runText(sql, nullptr, where);
}

base::Result<std::string> Connection::firstValue(std::string_view sql, std::source_location where) {
  std::string value;
  if (auto st = runText(sql, &value, where); !st.ok()) return st.error();
  return value;
}

base::Status Connection::runText(std::string_view sql, std::string* firstValue, std::source_location where) {
  if (auto st = checkPacketSize(1 + sql.size()); !st.ok()) return st;
  MYSQL* h = h_.get();
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) return failFromHandle(where);
  bool first = true;
  for (;;) {
    ResultPtr result(mysql_store_result(h));
    if (!result && mysql_field_count(h) != 0) return failFromHandle(where);
    if (first && firstValue != nullptr) {
      MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
      if (row == nullptr) return base::Error{base::fill(msg::kNoValue, {{"sql", sql}})};
      if (row[0] != nullptr) firstValue->assign(row[0], mysql_fetch_lengths(result.get())[0]);
    }
    first = false;
    int next = mysql_next_result(h);
    if (next > 0) return failFromHandle(where);
    if (next < 0) return base::Status::OK();
  }
}

base::Status Connection::ping(std::source_location where) {
  if (mysql_ping(h_.get()) != 0) return failFromHandle(where);
  return base::Status::OK();
}

base::Status Connection::checkAlive() const {
  int fd = mysql_get_socket(h_.get());
  char byte;
  for (;;) {
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return base::Error{std::string(msg::kServerClosed)};
    if (n > 0) return base::Error{std::string(msg::kUnexpectedRead)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return base::Status::OK();
    return base::Error{std::strerror(errno)};
  }
}

base::Error Connection::fail(unsigned code, const char* sqlState, const char* message, std::source_location where) {
  unsent_ = false;
  std::string_view text = message != nullptr ? message : "";
  if (!isClientError(code)) return serverError(code, sqlState != nullptr ? sqlState : "", text);
  // Whatever the library reports itself leaves the connection in a state
  // not worth trusting.
  broken_ = true;
  switch (code) {
    case CR_SERVER_GONE_ERROR:  // the write failed: the statement never left
      unsent_ = true;
      diag::at(text, where);
      return base::Error{std::string(text)};
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:  // the read broke off: the outcome is unknown
    case CR_SSL_CONNECTION_ERROR:  // the same over TLS ("TLS/SSL error: Connection timed out (110)")
      diag::at(text, where);
      return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
    case CR_MALFORMED_PACKET:  // an answer that cannot be read: the outcome is unknown
      diag::at(msg::kDiagMalformedPacket, where);
      return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
    default:
      return base::Error{std::string(text)};
  }
}

base::Error Connection::failFromHandle(std::source_location where) {
  MYSQL* h = h_.get();
  return fail(mysql_errno(h), mysql_sqlstate(h), mysql_error(h), where);
}

base::Error Connection::failFromStatement(MYSQL_STMT* stmt, std::source_location where) {
  return fail(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), where);
}

int Connection::refuseLocalFile(void** state, const char* fileName, void* self) noexcept {
  auto* c = static_cast<Connection*>(self);
  *state = self;
  if (c != nullptr)
    std::snprintf(c->refusedFile_.data(), c->refusedFile_.size(), "%s", fileName != nullptr ? fileName : "");
  return 1;  // refused: nothing is opened
}

int Connection::readNothing(void*, char*, unsigned int) noexcept { return -1; }

void Connection::endNothing(void*) noexcept {}

int Connection::refusalText(void* state, char* buf, unsigned int len) noexcept {
  if (buf == nullptr || len == 0) return CR_UNKNOWN_ERROR;
  const char* file = state != nullptr ? static_cast<Connection*>(state)->refusedFile_.data() : "";
  try {
    std::snprintf(buf, len, "%s", base::fill(msg::kLocalFileRefused, {{"file", file}}).c_str());
  } catch (...) {
    // Out of memory for the message: the refusal stands without its text.
    std::snprintf(buf, len, "%s", msg::kLocalFileRefusedBare.data());
  }
  return CR_UNKNOWN_ERROR;
}

}  // namespace client
