// server-chunks: the limit of a chunked archive in which the server makes
// every copy, measured from outside db-archiver. A plain client on
// Connector/C sends, per chunk of old keys, only the server's own statements:
//
//   START TRANSACTION
//   INSERT INTO copy (columns) SELECT columns FROM live
//     WHERE key BETWEEN ? AND ? AND time < ?        (--by range, the default)
//     WHERE key IN (?, ...) AND time < ?            (--by list)
//     WHERE key BETWEEN ? AND ? AND key + 0 IN (?, ...) AND time < ?
//                                                  (--by filter: the range
//     read along the index, the list only tested on each row)
//   DELETE FROM live WHERE <the same condition>
//   COMMIT
//
// in S sessions at once (--sessions), each on its own connection at READ
// COMMITTED, over disjoint, contiguous runs of chunks. The chunks are cut
// from --keys FILE: the old keys, ascending, one a line, written before the
// run (finding them is not part of the limit). Both statements are prepared
// once per session before the clock starts.
//
//   server-chunks --table T --key K --time C --cutoff 'YYYY-MM-DD HH:MM:SS' --keys FILE
//                 [--copy T_copy1] [--chunk 1000] [--sessions 1] [--by range|list|filter]
//
// The login comes from the environment: BENCH_HOST, BENCH_PORT, BENCH_USER,
// BENCH_PASSWORD, BENCH_DATABASE, and BENCH_PUBLIC_KEY (the server's RSA
// public key file, for MySQL's password exchange over plain TCP; optional).
//
// Every chunk must insert and delete exactly as many rows as it has keys;
// otherwise its transaction is rolled back, every session stops after its
// current chunk and the exit status is 1. On success standard error gets
//   server-chunks: chunks C rows R sessions S wall_s W
//   server-chunks: ms per chunk: begin B, insert I, delete D, commit M
// (the per-statement figures are each session's client-side times summed,
// divided by the chunks: with S sessions they overlap).
#include <mysql.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string table, copy, key, time, cutoff, keysFile, by = "range";
  size_t chunk = 1000;
  int sessions = 1;
};

struct CloseConn {
  void operator()(MYSQL* h) const { mysql_close(h); }
};
struct CloseStmt {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Conn = std::unique_ptr<MYSQL, CloseConn>;
using Stmt = std::unique_ptr<MYSQL_STMT, CloseStmt>;

// An identifier in backticks, any backtick doubled.
std::string quoted(const std::string& name) {
  std::string out = "`";
  for (char c : name) out.append(c == '`' ? "``" : std::string(1, c));
  return out + "`";
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A connection at READ COMMITTED, or the server's error text.
Conn connect(std::string& error) {
  Conn h(mysql_init(nullptr));
  if (!h) {
    error = "out of memory";
    return nullptr;
  }
  mysql_optionsv(h.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::string publicKey = env("BENCH_PUBLIC_KEY");
  if (!publicKey.empty()) mysql_optionsv(h.get(), MYSQL_SERVER_PUBLIC_KEY, publicKey.c_str());
  const std::string host = env("BENCH_HOST"), user = env("BENCH_USER"), password = env("BENCH_PASSWORD"),
                    db = env("BENCH_DATABASE");
  if (!mysql_real_connect(h.get(), host.c_str(), user.c_str(), password.c_str(), db.c_str(),
                          static_cast<unsigned>(std::atoi(env("BENCH_PORT").c_str())), nullptr, 0) ||
      mysql_query(h.get(), "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED") != 0) {
    error = mysql_error(h.get());
    return nullptr;
  }
  return h;
}

bool parseCutoff(const std::string& text, MYSQL_TIME& t) {
  std::memset(&t, 0, sizeof t);
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &rest) != 6)
    return false;
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return true;
}

// The columns of `table` in the session's database, quoted and joined.
bool columnList(MYSQL* h, const std::string& table, std::string& out, std::string& error) {
  std::vector<char> escaped(table.size() * 2 + 1);
  mysql_real_escape_string(h, escaped.data(), table.c_str(), table.size());
  const std::string sql =
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
      std::string(escaped.data()) + "' ORDER BY ORDINAL_POSITION";
  if (mysql_query(h, sql.c_str()) != 0) {
    error = mysql_error(h);
    return false;
  }
  MYSQL_RES* res = mysql_store_result(h);
  if (!res) {
    error = mysql_error(h);
    return false;
  }
  out.clear();
  while (MYSQL_ROW row = mysql_fetch_row(res)) out.append(out.empty() ? "" : ", ").append(quoted(row[0]));
  mysql_free_result(res);
  if (out.empty()) error = "table " + table + " not found in the database";
  return !out.empty();
}

// The condition of a chunk, with `listSize` placeholders for its keys
// (0: a key range).
std::string condition(const Options& o, size_t listSize) {
  std::string keys;
  if (listSize == 0) {
    keys = quoted(o.key) + " BETWEEN ? AND ?";
  } else {
    if (o.by == "filter") keys = quoted(o.key) + " BETWEEN ? AND ? AND " + quoted(o.key) + " + 0";
    else keys = quoted(o.key);
    keys += " IN (";
    for (size_t i = 0; i < listSize; ++i) keys.append(i ? ", ?" : "?");
    keys += ")";
  }
  return " WHERE " + keys + " AND " + quoted(o.time) + " < ?";
}

struct Timings {
  Clock::duration begin{}, insert{}, del{}, commit{};
  uint64_t chunks = 0, rows = 0;
};

struct Shared {
  Shared(const Options& o, const std::vector<int64_t>& k) : opts(o), keys(k) {}
  const Options& opts;
  const std::vector<int64_t>& keys;
  std::string columns;
  MYSQL_TIME cutoff{};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::string error;  // the first failure
  void fail(const std::string& what) {
    std::lock_guard<std::mutex> g(lock);
    if (error.empty()) error = what;
    failed = true;
  }
};

// The insert and the delete of a chunk shape, prepared once.
struct ChunkStmts {
  Stmt insert, del;
};

class Session {
 public:
  Session(Shared& s, size_t firstChunk, size_t endChunk) : s_(s), first_(firstChunk), end_(endChunk) {}

  // Connects and prepares; false (and the shared error set) on failure.
  bool open() {
    std::string error;
    conn_ = connect(error);
    if (!conn_) {
      s_.fail("connect: " + error);
      return false;
    }
    return stmts(s_.opts.by != "range" ? s_.opts.chunk : 0) != nullptr;
  }

  void run() {
    const size_t n = s_.keys.size();
    for (size_t c = first_; c < end_ && !s_.failed; ++c) {
      const size_t lo = c * s_.opts.chunk, hi = std::min(n, lo + s_.opts.chunk);
      if (!chunk(lo, hi)) return;
    }
  }

  const Timings& timings() const { return t_; }

 private:
  ChunkStmts* stmts(size_t listSize) {
    auto it = prepared_.find(listSize);
    if (it != prepared_.end()) return &it->second;
    const std::string cond = condition(s_.opts, listSize);
    const std::string ins = "INSERT INTO " + quoted(s_.opts.copy) + " (" + s_.columns + ") SELECT " + s_.columns +
                            " FROM " + quoted(s_.opts.table) + cond;
    const std::string del = "DELETE FROM " + quoted(s_.opts.table) + cond;
    ChunkStmts out{Stmt(mysql_stmt_init(conn_.get())), Stmt(mysql_stmt_init(conn_.get()))};
    for (auto* p : {&out.insert, &out.del}) {
      const std::string& sql = p == &out.insert ? ins : del;
      if (!*p || mysql_stmt_prepare(p->get(), sql.c_str(), sql.size()) != 0) {
        s_.fail("prepare: " + std::string(*p ? mysql_stmt_error(p->get()) : "out of memory"));
        return nullptr;
      }
    }
    return &prepared_.emplace(listSize, std::move(out)).first->second;
  }

  bool query(const char* sql, Clock::duration& spent) {
    const auto began = Clock::now();
    const bool ok = mysql_query(conn_.get(), sql) == 0;
    spent += Clock::now() - began;
    if (!ok) s_.fail(std::string(sql) + ": " + mysql_error(conn_.get()));
    return ok;
  }

  // Executes `stmt` with `binds`; the rows it changed, or -1.
  long long exec(MYSQL_STMT* stmt, std::vector<MYSQL_BIND>& binds, Clock::duration& spent) {
    const auto began = Clock::now();
    long long rows = -1;
    if (mysql_stmt_bind_param(stmt, binds.data()) == 0 && mysql_stmt_execute(stmt) == 0)
      rows = static_cast<long long>(mysql_stmt_affected_rows(stmt));
    spent += Clock::now() - began;
    if (rows < 0) s_.fail(std::string("execute: ") + mysql_stmt_error(stmt));
    return rows;
  }

  bool chunk(size_t lo, size_t hi) {
    const bool list = s_.opts.by != "range";
    ChunkStmts* st = stmts(list ? hi - lo : 0);
    if (!st) return false;
    std::vector<MYSQL_BIND> binds;
    auto bindKey = [&](const int64_t& k) {
      MYSQL_BIND b{};
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<int64_t*>(&k);
      binds.push_back(b);
    };
    if (s_.opts.by == "filter") {
      bindKey(s_.keys[lo]);
      bindKey(s_.keys[hi - 1]);
    }
    if (list) {
      for (size_t i = lo; i < hi; ++i) bindKey(s_.keys[i]);
    } else {
      bindKey(s_.keys[lo]);
      bindKey(s_.keys[hi - 1]);
    }
    MYSQL_BIND t{};
    t.buffer_type = MYSQL_TYPE_DATETIME;
    t.buffer = &s_.cutoff;
    binds.push_back(t);

    const long long want = static_cast<long long>(hi - lo);
    if (!query("START TRANSACTION", t_.begin)) return false;
    const long long inserted = exec(st->insert.get(), binds, t_.insert);
    const long long deleted = inserted < 0 ? -1 : exec(st->del.get(), binds, t_.del);
    if (inserted != want || deleted != want) {
      if (inserted >= 0 && deleted >= 0)
        s_.fail("chunk of keys " + std::to_string(s_.keys[lo]) + " to " + std::to_string(s_.keys[hi - 1]) + ": " +
                std::to_string(want) + " keys, " + std::to_string(inserted) + " rows copied, " +
                std::to_string(deleted) + " deleted; rolled back");
      mysql_query(conn_.get(), "ROLLBACK");
      return false;
    }
    if (!query("COMMIT", t_.commit)) return false;
    ++t_.chunks;
    t_.rows += static_cast<uint64_t>(want);
    return true;
  }

  Shared& s_;
  size_t first_, end_;
  Conn conn_;
  std::map<size_t, ChunkStmts> prepared_;
  Timings t_;
};

int usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --table T --key K --time C --cutoff 'YYYY-MM-DD HH:MM:SS' --keys FILE\n"
               "          [--copy T_copy1] [--chunk 1000] [--sessions 1] [--by range|list|filter]\n",
               argv0);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--table") o.table = value;
    else if (flag == "--copy") o.copy = value;
    else if (flag == "--key") o.key = value;
    else if (flag == "--time") o.time = value;
    else if (flag == "--cutoff") o.cutoff = value;
    else if (flag == "--keys") o.keysFile = value;
    else if (flag == "--by") o.by = value;
    else if (flag == "--chunk") o.chunk = static_cast<size_t>(std::atol(value.c_str()));
    else if (flag == "--sessions") o.sessions = std::atoi(value.c_str());
    else return usage(argv[0]);
  }
  if (argc % 2 == 0 || o.table.empty() || o.key.empty() || o.time.empty() || o.keysFile.empty() || o.chunk == 0 ||
      o.chunk > 10000 || o.sessions < 1 || o.sessions > 64 || (o.by != "range" && o.by != "list" && o.by != "filter"))
    return usage(argv[0]);
  if (o.copy.empty()) o.copy = o.table + "_copy1";

  std::vector<int64_t> keys;
  {
    std::ifstream in(o.keysFile);
    if (!in) {
      std::fprintf(stderr, "server-chunks: cannot read %s\n", o.keysFile.c_str());
      return 1;
    }
    long long k;
    while (in >> k) {
      if (!keys.empty() && k <= keys.back()) {
        std::fprintf(stderr, "server-chunks: %s: keys not ascending at %lld\n", o.keysFile.c_str(), k);
        return 1;
      }
      keys.push_back(k);
    }
    if (!in.eof()) {
      std::fprintf(stderr, "server-chunks: %s: not one whole number a line\n", o.keysFile.c_str());
      return 1;
    }
  }

  mysql_library_init(0, nullptr, nullptr);
  Shared shared(o, keys);
  if (!parseCutoff(o.cutoff, shared.cutoff)) return usage(argv[0]);
  {
    std::string error;
    Conn h = connect(error);
    std::string copyColumns;
    if (!h || !columnList(h.get(), o.table, shared.columns, error) || !columnList(h.get(), o.copy, copyColumns, error)) {
      std::fprintf(stderr, "server-chunks: %s\n", error.c_str());
      return 1;
    }
  }

  const size_t chunks = (keys.size() + o.chunk - 1) / o.chunk;
  const auto sessions = static_cast<size_t>(o.sessions);
  std::vector<std::unique_ptr<Session>> all;
  for (size_t g = 0; g < sessions; ++g)
    all.push_back(std::make_unique<Session>(shared, g * chunks / sessions, (g + 1) * chunks / sessions));

  // Every session connected and prepared before the clock starts.
  Clock::time_point started;
  std::barrier ready(static_cast<std::ptrdiff_t>(sessions), [&]() noexcept { started = Clock::now(); });
  std::vector<std::thread> threads;
  for (auto& s : all)
    threads.emplace_back([&ready, &s] {
      mysql_thread_init();
      if (s->open()) {
        ready.arrive_and_wait();
        s->run();
      } else {
        ready.arrive_and_drop();
      }
      mysql_thread_end();
    });
  for (auto& t : threads) t.join();
  const auto wall = Clock::now() - started;
  mysql_library_end();

  if (shared.failed) {
    std::fprintf(stderr, "server-chunks: %s\n", shared.error.c_str());
    return 1;
  }
  Timings sum;
  for (auto& s : all) {
    const Timings& t = s->timings();
    sum.begin += t.begin;
    sum.insert += t.insert;
    sum.del += t.del;
    sum.commit += t.commit;
    sum.chunks += t.chunks;
    sum.rows += t.rows;
  }
  if (sum.rows != keys.size()) {
    std::fprintf(stderr, "server-chunks: %llu of %zu keys moved\n", static_cast<unsigned long long>(sum.rows),
                 keys.size());
    return 1;
  }
  auto perChunk = [&](Clock::duration d) {
    return sum.chunks ? std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(sum.chunks) : 0.0;
  };
  std::fprintf(stderr, "server-chunks: chunks %llu rows %llu sessions %d wall_s %.3f\n",
               static_cast<unsigned long long>(sum.chunks), static_cast<unsigned long long>(sum.rows), o.sessions,
               std::chrono::duration<double>(wall).count());
  std::fprintf(stderr, "server-chunks: ms per chunk: begin %.2f, insert %.2f, delete %.2f, commit %.2f\n",
               perChunk(sum.begin), perChunk(sum.insert), perChunk(sum.del), perChunk(sum.commit));
  return 0;
}
