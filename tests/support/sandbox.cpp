/*
 * Finds the test servers through the env files in their sandbox folders and gives tests what they
 * need there: logins as connection strings or YAML configs, a root connection, and databases that
 * live as long as one object. Each env file is parsed into a process-wide cache under a mutex, and
 * the references handed out point into it. SQL given to a root connection is first rewritten for
 * MySQL, then run, and a failure becomes an exception. A test database uses that connection three
 * times: to create itself, to load the schema and serve the test, and to drop itself.
 */
#include "support/sandbox.h"

#include "client/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string flavourName(Flavour f) { return f == Flavour::MariaDB ? "mariadb" : "mysql"; }
std::string sandboxOptions(Flavour f) { return f == Flavour::MySQL ? "--mysql" : ""; }

std::string publicKeyOption(const Server& s) {
  if (s.publicKey.empty()) return "";
  // Percent-encoded: a "/" outside the options would end the address part.
  std::string out = "&serverPublicKey=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Bytes are taken as unsigned so that isalnum() gets no negative value and c >> 4 stays within 0
  // to 15. A "/" (0x2F) gives kHex[2] and kHex[15], so "%2F".
  for (unsigned char c : s.publicKey) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
std::string Server::label() const { return flavourName(flavour); }

namespace {

// The server described by the env file of the sandbox folder `dir`, read
// once.
const Server& serverIn(const std::string& dir, Flavour f) {
  // The lock covers the file read too, so two threads asking for the same folder parse it once.
  static std::mutex mu;
  static std::map<std::string, Server> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(dir);
  if (it != cache.end()) return it->second;
  // If the read throws, nothing is cached and the next call tries again. The reference outlives
  // the lock because map entries do not move and none is erased.
  return cache.emplace(dir, readServerEnv(dir + "/env", f)).first->second;
}

// A TLS server's logins need no public key: the password goes inside TLS.
Server keyless(Server s) {
  // `s` is a copy, so the cached entry keeps its key.
  s.publicKey.clear();
  return s;
}

}  // namespace

Server readServerEnv(const std::string& path, Flavour f) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("sandbox not running (no " + path + "): run the tests through ctest");
  Server s;
  s.flavour = f;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first "=" splits, so a value may hold more of them: "SANDBOX_PASSWORD=a=b" gives
    // "a=b". Lines without one and unknown keys are skipped, and a repeated key takes its last
    // value.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "SANDBOX_HOST") s.host = v;
    else if (k == "SANDBOX_PORT") s.port = std::stoi(v);
    else if (k == "SANDBOX_USER") s.user = v;
    else if (k == "SANDBOX_PASSWORD") s.password = v;
    else if (k == "SANDBOX_SOCKET") s.socket = v;
    else if (k == "SANDBOX_PUBLIC_KEY") s.publicKey = v;
  }
  return s;
}

const Server& server(Flavour f) { return serverIn(std::string(ARCHIVER_SANDBOX_DIR) + "/" + flavourName(f), f); }

const Server& tlsServer(Flavour f) {
  // Both servers are read on the first call, whichever flavour is asked for, so both env files
  // must exist by then. An initialiser that throws is run again on the next call.
  static const Server mariadb = keyless(serverIn(std::string(ARCHIVER_SANDBOX_DIR) + "/tls/mariadb", Flavour::MariaDB));
  static const Server mysql = keyless(serverIn(std::string(ARCHIVER_SANDBOX_DIR) + "/tls/mysql", Flavour::MySQL));
  return f == Flavour::MySQL ? mysql : mariadb;
}

// The MariaDB text stops at the "@" because the client host follows it: compare it as a prefix.
std::string plainLoginRefusal(Flavour f) {
  return f == Flavour::MySQL ? std::string(client::msg::kSignInNeedsKey)
                             : "Error 1045 (28000): Access denied for user 'archiver'@";
}

std::string tlsCertDir() { return std::string(ARCHIVER_SANDBOX_DIR) + "/tls/certs"; }

namespace {

// seq_A_to_B as MySQL can answer it.
std::string withSequences(const std::string& sql) {
  // An underscore counts as a word character, so the \b keeps a name such as my_seq_1_to_5 from
  // matching.
  static const std::regex seq("\\bseq_([0-9]+)_to_([0-9]+)\\b");
  std::string out;
  // `from` marks the end of the text already copied; each match first copies what lies between it
  // and the one before.
  auto from = sql.cbegin();
  for (std::sregex_iterator it(sql.begin(), sql.end(), seq), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.append(from, m[0].first);
    // seq_1_to_3 starts at 1 and adds rows while seq < 3, giving 1, 2, 3. The original name
    // becomes the alias, so a reference like seq_1_to_3.seq still resolves.
    out += "(WITH RECURSIVE s(seq) AS (SELECT CAST(" + m[1].str() + " AS UNSIGNED) UNION ALL SELECT seq + 1 FROM s "
           "WHERE seq < " + m[2].str() + ") SELECT seq FROM s) AS " + m[0].str();
    from = m[0].second;
  }
  out.append(from, sql.cend());
  return out;
}

}  // namespace

// Both exec() and rows() send their SQL through here; for MariaDB it goes out as given.
std::string AdminConn::served(const std::string& sql) const {
  if (!mysql_) return sql;
  std::string out = withSequences(sql);
  // MySQL's information_schema.PROCESSLIST fails as a whole while any
  // statement text holds a character beyond utf8mb3 (an emoji); the same
  // list in performance_schema does not.
  static const std::regex processes("information_schema\\.PROCESSLIST", std::regex::icase);
  return std::regex_replace(out, processes, "performance_schema.processlist");
}

// The handle is owned before the first check, so a throw below still closes it.
AdminConn::AdminConn(const Server& s, const std::string& db)
    : h_(mysql_init(nullptr), mysql_close), mysql_(s.flavour == Flavour::MySQL) {
  if (!h_) throw std::runtime_error("mysql_init failed");
  mysql_options(h_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned int proto = MYSQL_PROTOCOL_SOCKET;
  mysql_options(h_.get(), MYSQL_OPT_PROTOCOL, &proto);
  // Multiple statements are allowed so that exec() can run a whole script such as
  // scripts/schema.sql in one call.
  if (!mysql_real_connect(h_.get(), "localhost", "root", "", db.empty() ? nullptr : db.c_str(), 0,
                          s.socket.c_str(), CLIENT_MULTI_STATEMENTS)) {
    throw std::runtime_error(std::string("admin connect: ") + mysql_error(h_.get()));
  }
  // MySQL stops a recursive query at 1000 rounds by default, which a rewritten seq_1_to_1200 would
  // exceed.
  if (mysql_) exec("SET SESSION cte_max_recursion_depth = 100000000");
}

void AdminConn::exec(const std::string& given) {
  const std::string sql = served(given);
  if (mysql_real_query(h_.get(), sql.data(), sql.size()) != 0)
    throw std::runtime_error("admin exec: " + std::string(mysql_error(h_.get())) + " [" + sql.substr(0, 200) + "]");
  // Every result has to be fetched, even if unused, or the connection refuses the next command as
  // out of sync.
  do {
    MYSQL_RES* r = mysql_store_result(h_.get());
    if (r) mysql_free_result(r);
    else if (mysql_field_count(h_.get()) != 0)
      throw std::runtime_error("admin exec: " + std::string(mysql_error(h_.get())));
  } while (mysql_next_result(h_.get()) == 0);
  // mysql_next_result() ends the loop both when no statement is left and when a later one failed;
  // only the error number tells them apart.
  if (mysql_errno(h_.get()) != 0)
    throw std::runtime_error("admin exec: " + std::string(mysql_error(h_.get())) + " [" + sql.substr(0, 200) + "]");
}

// Takes one statement: only the first result is read, and another would block the connection's
// next command.
std::vector<Row> AdminConn::rows(const std::string& given) {
  const std::string sql = served(given);
  if (mysql_real_query(h_.get(), sql.data(), sql.size()) != 0)
    throw std::runtime_error("admin query: " + std::string(mysql_error(h_.get())) + " [" + sql + "]");
  std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> r(mysql_store_result(h_.get()), mysql_free_result);
  std::vector<Row> out;
  // No result for a statement that has columns is a failed read, not an
  // empty table: taken as empty, every row of the table would look lost.
  if (!r && mysql_field_count(h_.get()) != 0)
    throw std::runtime_error("admin query: " + std::string(mysql_error(h_.get())) + " [" + sql + "]");
  if (!r) return out;
  unsigned n = mysql_num_fields(r.get());
  while (MYSQL_ROW row = mysql_fetch_row(r.get())) {
    unsigned long* len = mysql_fetch_lengths(r.get());
    Row v;
    for (unsigned i = 0; i < n; ++i) {
      // The length comes from the server, so a value may hold zero bytes. SQL NULL becomes nullopt
      // and stays distinct from an empty string.
      if (row[i]) v.emplace_back(std::string(row[i], len[i]));
      else v.emplace_back(std::nullopt);
    }
    out.push_back(std::move(v));
  }
  return out;
}

// No row, NULL and an empty string all come back as "".
std::string AdminConn::scalar(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty() || r[0].empty() || !r[0][0]) return "";
  return *r[0][0];
}

long long AdminConn::count(const std::string& table) {
  return std::stoll(scalar("SELECT COUNT(*) FROM `" + table + "`"));
}

// Read from SHOW CREATE TABLE, not information_schema: MariaDB 10.11 was seen
// to crash (signal 11 in ha_maria::drop_table) freeing the on-disk temporary
// table of information_schema.COLUMNS reads while the suite runs in parallel.
std::vector<ColumnInfo> AdminConn::columns(const std::string& table) {
  // In LIKE an "_" matches any character, so orders_copy1 is sent as 'orders\_copy1' to match that
  // table alone.
  std::string pattern = "'";
  for (char c : table) {
    if (c == '_' || c == '%' || c == '\\' || c == '\'') pattern += '\\';
    pattern += c;
  }
  pattern += "'";
  std::vector<ColumnInfo> out;
  // Asked first because SHOW CREATE TABLE fails on a missing table, and rows() would throw instead
  // of giving an empty list.
  if (rows("SHOW TABLES LIKE " + pattern).empty()) return out;
  const std::vector<Row> created = rows("SHOW CREATE TABLE `" + table + "`");
  if (created.empty() || created[0].size() < 2 || !created[0][1]) throw std::runtime_error("no definition of " + table);
  std::istringstream text(*created[0][1]);
  // Column lines read "  `name` type(...) ...", key lines do not start with a quote.
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("  `")) continue;
    const size_t end = line.find('`', 3);
    if (end == std::string::npos) continue;
    // For "  `id` bigint(20)" the name starts at 3, the closing quote is at 5 and the type starts
    // at 7; it ends at the "(", giving "bigint". With no delimiter the rest of the line is taken.
    const size_t typeAt = end + 2;
    const size_t typeEnd = line.find_first_of(" (,", typeAt);
    out.push_back({line.substr(3, end - 3), line.substr(typeAt, typeEnd - typeAt)});
  }
  return out;
}

std::string configYaml(const std::string& host, int port, const std::string& user, const std::string& password,
                       const std::vector<std::string>& dbs) {
  std::string quoted = "'";
  // Inside YAML single quotes only the quote needs escaping, by doubling: it's becomes 'it''s'.
  for (char c : password) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += "'";
  std::string yaml = "env: prod\nprod:\n  host: " + host + "\n  port: " + std::to_string(port) + "\n  name: " + user +
                     "\n  password: " + quoted + "\n  dbs:";
  // Without the explicit empty list the key would read as null.
  if (dbs.empty()) yaml += " []";
  for (const auto& db : dbs) yaml += "\n    - " + db;
  return yaml + "\n";
}

std::string publicKeyLine(const Server& s) {
  return s.publicKey.empty() ? "" : "  server_public_key: " + s.publicKey + "\n";
}

std::string configYaml(const Server& s, const std::vector<std::string>& dbs, const ConfigParts& parts) {
  // User and password switch together: parts.password has no effect unless parts.user is set.
  const bool otherLogin = !parts.user.empty();
  std::string yaml = configYaml(s.host, parts.port != 0 ? parts.port : s.port, otherLogin ? parts.user : s.user,
                                otherLogin ? parts.password : s.password, dbs) +
                     publicKeyLine(s);
  // archiveLines must bring its own indentation and final newline, as the next key is appended
  // straight after it.
  if (!parts.archiveLines.empty()) yaml += "  archive:\n" + parts.archiveLines;
  if (!parts.metricsFile.empty()) yaml += "  metrics_file: " + parts.metricsFile + "\n";
  return yaml;
}

std::string readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(ARCHIVER_SOURCE_DIR) + "/" + relative);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The qualified name is needed because the member server() would hide the function. Its cached
// result satisfies the rule that the server outlives the database.
TestDatabase::TestDatabase(Flavour f, const std::string& prefix) : TestDatabase(testsupport::server(f), prefix) {}

TestDatabase::TestDatabase(const Server& s, const std::string& prefix) : server_(&s) {
  // The process id separates test programs running in parallel and the counter separates databases
  // within one, as in t_4321_0 and t_4321_1.
  static std::atomic<int> counter{0};
  name_ = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    // This connection selects no database, since the one wanted does not exist yet.
    AdminConn root(*server_);
    root.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    root.exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
  }
  admin_ = std::make_unique<AdminConn>(*server_, name_);
  admin_->exec(readSourceFile("scripts/schema.sql"));
}

TestDatabase::~TestDatabase() {
  // An exception leaving a destructor would end the program, so a failed drop just leaves the
  // database behind.
  try {
    admin_.reset();
    AdminConn root(*server_);
    root.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (...) {
  }
}

std::string TestDatabase::connectionString() const {
  return server_->user + ":" + server_->password + "@tcp(" + server_->host + ":" +
         std::to_string(server_->port) + ")/" + name_ + "?charset=utf8mb4&parseTime=True&loc=Local" +
         publicKeyOption(*server_);
}

}  // namespace testsupport
