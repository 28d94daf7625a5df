// Access to the private test servers started by scripts/sandbox.sh (the
// ctest fixture "sandbox"), and throwaway databases holding the ten tables.
#pragma once

#include <mysql.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// The servers every database test runs on. A test made for all of them is
// instantiated over allFlavours(); one about a single server names it.
enum class Flavour { MariaDB, MySQL };

struct Server {
  Flavour flavour;
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string socket;
  // MySQL: the server's RSA public key file, what a login over plain TCP
  // needs to send its password (caching_sha2_password); empty for MariaDB.
  std::string publicKey;
  // "mariadb" or "mysql", for test names.
  std::string label() const;
};

// The server that scripts/sandbox.sh described in the env file `path`.
Server readServerEnv(const std::string& path, Flavour f);
// The running server of a flavour; fails the calling test if it is not up.
const Server& server(Flavour f);
// The server of a flavour that serves TLS and refuses plain logins (the
// ctest fixture "tls_sandbox"), and the folder of its certificates (made by
// scripts/tls_certs.sh).
const Server& tlsServer(Flavour f);
std::string tlsCertDir();
// What a login without TLS to such a server is answered with: MariaDB's
// "Access denied", or for MySQL the client's own refusal to send a password
// without TLS or the server's public key (its TLS server has none given).
std::string plainLoginRefusal(Flavour f);
// The server described by a sandbox env file (scripts/sandbox.sh writes it).
Server readServerEnv(const std::string& path, Flavour f);
// Every flavour, in the order the suite runs them: the one list of them.
inline std::vector<Flavour> allFlavours() { return {Flavour::MariaDB, Flavour::MySQL}; }
// "mariadb" or "mysql": the flavour's sandbox folder and test-name suffix.
std::string flavourName(Flavour f);
// What scripts/sandbox.sh start needs after DIR for the flavour.
std::string sandboxOptions(Flavour f);
// "&serverPublicKey=FILE" for a server that has a public key, else "": what
// a connection string needs to log in over plain TCP.
std::string publicKeyOption(const Server& s);
// How gtest names a flavour in test names and messages.
inline void PrintTo(Flavour f, std::ostream* os) { *os << flavourName(f); }

using Row = std::vector<std::optional<std::string>>;

struct ColumnInfo {
  std::string name, type;  // the type's bare name, e.g. "bigint"
};

// A root connection over the server's socket, text protocol, for setting up
// and inspecting tables. Throws std::runtime_error with the server's text.
// MariaDB's SEQUENCE tables (seq_1_to_N) seed rows in the tests' SQL; MySQL
// has none, so there each seq_A_to_B in the SQL given is replaced by a
// recursive query answering the same column `seq`; and its
// information_schema.PROCESSLIST, which fails while a statement text holds
// an emoji, by performance_schema.processlist (the same columns).
class AdminConn {
 public:
  explicit AdminConn(const Server& s, const std::string& db = "");
  AdminConn(const AdminConn&) = delete;
  AdminConn& operator=(const AdminConn&) = delete;
  void exec(const std::string& sql);
  std::vector<Row> rows(const std::string& sql);
  // The single value of a one-row, one-column query ("" for NULL).
  std::string scalar(const std::string& sql);
  long long count(const std::string& table);
  // The columns of `table` in their order; none when it does not exist.
  std::vector<ColumnInfo> columns(const std::string& table);

 private:
  std::string served(const std::string& sql) const;
  std::unique_ptr<MYSQL, void (*)(MYSQL*)> h_;
  bool mysql_ = false;
};

// A database with a fresh name holding the ten tables of scripts/schema.sql,
// dropped again on destruction.
class TestDatabase {
 public:
  explicit TestDatabase(Flavour f, const std::string& prefix = "t");
  // The same on any server, a private one included; `s` must outlive it.
  explicit TestDatabase(const Server& s, const std::string& prefix = "t");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const Server& server() const { return *server_; }
  AdminConn& admin() { return *admin_; }
  // user:password@tcp(host:port)/name?charset=utf8mb4&parseTime=True&loc=Local
  std::string connectionString() const;

 private:
  const Server* server_;
  std::string name_;
  std::unique_ptr<AdminConn> admin_;
};

// A db_config.yml whose prod section logs in to `host`:`port` as `user`
// with `password` (written as it is, in single quotes) and archives `dbs`.
std::string configYaml(const std::string& host, int port, const std::string& user, const std::string& password,
                       const std::vector<std::string>& dbs);
// What a test's db_config.yml holds besides a server's login and the
// databases; each part left empty is left out (all default to empty, so
// that a call names only the parts it sets).
struct ConfigParts {
  std::string user = {}, password = {};  // another login; an empty user: the server's archiver login
  int port = 0;                          // another port (a proxy's); 0: the server's
  std::string archiveLines = {};         // the lines under "  archive:"
  std::string metricsFile = {};          // metrics_file
};
// The same for the server `s` (with publicKeyLine(s)) and `parts`.
std::string configYaml(const Server& s, const std::vector<std::string>& dbs, const ConfigParts& parts = {});
// "  server_public_key: FILE\n" for a server that has a public key, else "":
// what a section needs to log in to it over plain TCP.
std::string publicKeyLine(const Server& s);

// The text of a file below the source tree.
std::string readSourceFile(const std::string& relative);

}  // namespace testsupport
