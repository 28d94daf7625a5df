/*
 * Creates throwaway databases, fills them around a fixed cutoff, runs the archive over them and
 * counts what came of it. A FaultDatabase has to be seeded before a run, which then goes either
 * through the archive code in this process or through a child process that killAtPoints can stop
 * midway. Both kinds of run use a fixed clock, so the seeded rows keep their side of the cutoff
 * whatever the real date is. The figures of each kind are merged into one file that parallel test
 * processes share under a lock.
 */
#include "faults/fault_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "archive/db_manager.h"
#include "support/archive_run.h"
#include "support/output.h"

namespace faults {
namespace {

// How one live table is filled; {T} stands for the time value of row `seq`.
struct Seeder {
  const char* table;
  const char* columns;
  // A SELECT list that matches `columns` by position, so a change to one needs the same change to
  // the other.
  const char* values;
  bool textTime;  // the time column is a varchar
};

// The differing moduli spread the NULLs over different rows: in orders, trade_no is NULL at seq 5
// and 10 but pay_money at 7 and 14. Quotes, backslashes, emoji, Chinese text and fractions are
// there to show a value altered in copying. pay_details also takes up to 999 milliseconds off its
// time; at seq 0 it takes none, so that row stays exactly at the cutoff.
const Seeder kSeeders[] = {
    {"orders",
     "orders_no, trade_no, user_id, course_id, pay_money, pay_way, status, create_time, refund_content, "
     "orders_type, vip_name_type, course_details_id, course_details_ids, qd_money, sys_user_id, one_money, "
     "one_user_id, two_money, two_user_id, pay_time, is_valid, alipay_uid, alipay_pay_count, pay_diamond, diamond",
     "CONCAT('NO', seq), IF(seq % 5 = 0, NULL, CONCAT('T', seq)), seq, seq % 40, IF(seq % 7 = 0, NULL, 12.50 + seq % 7), "
     "1, seq % 3, {T}, 'it''s 🎉 退款', 0, IF(seq % 4 = 0, NULL, 1), seq, '1,2', 1.25, 7, 0.10, 8, 0.20, 9, "
     "IF(seq % 3 = 0, NULL, '2026-12-10 10:00:00'), 1, 'u', '1', 0.00, IF(seq % 11 = 0, NULL, seq)",
     false},
    {"pay_details",
     "classify, trade_no, money, user_id, state, create_time, pay_time, type, remark, order_id, product_id, "
     "pay_diamond, diamond, third_order_no",
     "seq % 4, CONCAT('PT', seq), seq / 3e0, seq, IF(seq % 6 = 0, NULL, 1), {T} - INTERVAL (seq % 1000) * 1000 MICROSECOND, "
     "IF(seq % 2 = 0, NULL, '2026-11-30 12:00:00'), 2, IF(seq % 9 = 0, NULL, 'r\\\\n\"x'), CONCAT('O', seq), 'p', "
     "seq % 13 + 0.25, seq % 100, NULL",
     false},
    {"user_money_details",
     "user_id, sys_user_id, by_user_id, title, classify, type, state, money, content, money_type, create_time, "
     "source_id, award_count",
     "seq, IF(seq % 3 = 0, NULL, 4), 5, CONCAT('title ', seq), 1, 2, 3, -1.5 * CAST(seq % 10 AS SIGNED), "
     "IF(seq % 8 = 0, NULL, REPEAT('内容', seq % 30)), 1, {T}, seq * 1000000007, IF(seq % 5 = 0, NULL, seq % 17)",
     false},
    {"disc_spinning_record",
     "user_id, source_id, img_url, name, type, number, target, target_id, draw_day, source, create_time",
     "seq, seq % 9, 'https://img/x.png', CONCAT('prize ', seq), seq % 2, IF(seq % 4 = 0, NULL, seq * 0.1), "
     "'t', seq, IF(seq % 3 = 0, NULL, DATE({T})), 'wheel', {T}",
     false},
    {"cash_out",
     "create_at, is_out, money, out_at, relation_id, user_id, zhifubao, zhifubao_name, bank_name, province, city, "
     "bank_branch, order_number, state, refund, rate, sys_user_id, user_type, pass, update_time",
     "{T}, IF(seq % 3 = 0, NULL, IF(seq % 2 = 0, b'1', b'0')), CONCAT(seq % 500, '.50'), NULL, CONCAT('R', seq), seq, "
     "'z@x', '张三', 'bank', 'p', 'c', 'b', CONCAT('ON', seq), CAST(seq % 5 AS SIGNED) - 1, IF(seq % 4 = 0, NULL, 'why'), "
     "IF(seq % 6 = 0, NULL, 0.35), 3, 1, IF(seq % 2 = 0, NULL, 2), IF(seq % 2 = 0, NULL, '2026-12-01 08:00:00')",
     true},
};

std::string fill(const Seeder& s, const std::string& time, const std::string& seq) {
  std::string values = s.values;
  // The parentheses keep a time such as `x - INTERVAL seq MINUTE` whole when the row's own
  // expression goes on after it. A NULL time stays NULL through the cast.
  const std::string t = s.textTime ? "CAST((" + time + ") AS CHAR)" : "(" + time + ")";
  // Replaces every {T}, as disc_spinning_record has two. Each search starts from the beginning
  // again, so `time` must not contain {T} itself or the loop would not end.
  for (size_t at; (at = values.find("{T}")) != std::string::npos;) values.replace(at, 3, t);
  return std::string("INSERT INTO `") + s.table + "` (" + s.columns + ") SELECT " + values + " FROM " + seq;
}

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

// atoi gives 0 for text that is no number, and the lower bound turns that, like a negative value,
// into one round.
int faultRounds() { return std::max(1, std::atoi(envOr("ARCHIVER_FAULT_ROUNDS", "1").c_str())); }
unsigned faultSeed() { return static_cast<unsigned>(std::strtoul(envOr("ARCHIVER_FAULT_SEED", "1").c_str(), nullptr, 10)); }

// Keeps a reference to `server`, which therefore has to outlive this object. With prefix "x" in
// process 4711 the first name is fx_4711_0: the process id separates parallel test processes, the
// counter the databases within one.
FaultDatabase::FaultDatabase(const Server& server, const std::string& prefix) : server_(server) {
  static std::atomic<int> counter{0};
  name_ = "f" + prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    // Connects without a database, as the one wanted doesn't exist yet. The DROP clears away a
    // leftover from an earlier process with the same id.
    AdminConn root(server_);
    root.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    root.exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
  }
  // Opened on the new database, so that unqualified table names in the schema script land there.
  admin_ = std::make_unique<AdminConn>(server_, name_);
  admin_->exec(testsupport::readSourceFile("scripts/schema.sql"));
}

FaultDatabase::~FaultDatabase() {
  try {
    // The connection to the database is closed before the database is dropped over a separate one.
    // An exception must not leave a destructor, hence the catch around both steps.
    admin_.reset();
    AdminConn root(server_);
    root.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (...) {
    // A server that a test killed takes its databases with it.
  }
}

std::string FaultDatabase::connectionString(int port) const {
  return server_.user + ":" + server_.password + "@tcp(" + server_.host + ":" +
         std::to_string(port != 0 ? port : server_.port) + ")/" + name_ + "?charset=utf8mb4&parseTime=True&loc=Local" +
         testsupport::publicKeyOption(server_);
}

std::string FaultDatabase::config() const {
  return testsupport::configYaml(server_, {name_});
}

void FaultDatabase::seed(int perTable) {
  for (const auto& t : testsupport::archivedTables()) {
    // Truncated, so that keys start at 1 again.
    admin_->exec("TRUNCATE TABLE `" + t.live + "`");
    admin_->exec("TRUNCATE TABLE `" + t.copy + "`");
  }
  for (const Seeder& s : kSeeders) {
    // Starts at 23:58:59 on the day before the cutoff and goes back a minute per row, so each row
    // is old. With the 21 rows from the cutoff on and the two without a time, seed(1000) gives
    // each live table 1023 rows.
    admin_->exec(fill(s, "'2026-12-14 23:59:59' - INTERVAL seq MINUTE", "seq_1_to_" + std::to_string(perTable)));
    // At the cutoff exactly and after it: kept.
    admin_->exec(fill(s, "'" + std::string(kCutoffText) + "' + INTERVAL seq MINUTE", "seq_0_to_20"));
    admin_->exec(fill(s, "NULL", "seq_1_to_2"));
  }
}

RunOutput archiveInProcess(const std::string& connectionString) {
  RunOutput r;
  auto pool = client::Pool::open(connectionString);
  // Nothing has run at this point, so `out` stays empty and `err` alone tells the caller why.
  if (!pool.ok()) {
    r.err = pool.message();
    return r;
  }
  // The context only points to the clock, so the clock is declared first and outlives it.
  testsupport::FixedRunClock clock;
  archive::RunContext env;
  env.clock = &clock;
  env.tablePause = std::chrono::milliseconds(0);
  {
    // The captures last for this block only, and their text has to be taken before they go out of
    // scope.
    testsupport::StderrCapture err;
    testsupport::StdoutCapture out;
    env.dbList = {mover::DbHandle(pool.value())};
    archive::copyDataWith(env);
    // The handle to the pool is dropped before the pool is closed.
    env.dbList.clear();
    pool.value()->close();
    r.out = out.take();
    r.err = err.take();
  }
  return r;
}

// The child runs with `dir` as its working directory, which is where it finds db_config.yml.
std::unique_ptr<testsupport::Child> startOnce(const testsupport::TempDir& dir) {
  return std::make_unique<testsupport::Child>(
      std::vector<std::string>{testsupport::oncePath()}, dir.path(), testsupport::fakeClockEnv(kRunTime));
}

// `points` needs an entry for each run, while `sigs` may be shorter: the runs beyond its end get
// SIGKILL.
std::vector<KillShot> killAtPoints(const std::vector<testsupport::Child*>& runs, const std::vector<KillPoint>& points,
                                   const std::vector<int>& sigs) {
  using std::chrono::steady_clock;
  std::vector<KillShot> shots(runs.size());
  std::vector<steady_clock::time_point> seen(runs.size());
  std::vector<char> markerSeen(runs.size(), 0), ended(runs.size(), 0);
  const auto started = steady_clock::now();
  // Each pass counts the runs that are neither killed nor ended, and the loop stops after a pass
  // that finds none.
  for (size_t pending = runs.size(); pending > 0;) {
    pending = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (shots[i].killed || ended[i]) continue;
      ++pending;
      const auto now = steady_clock::now();
      const KillPoint& p = points[i];
      if (!markerSeen[i] && (p.marker.empty() || runs[i]->out().find(p.marker) != std::string::npos)) {
        markerSeen[i] = 1;
        // With a marker, the delay counts from the pass that first saw it; without one, from the
        // common start. An empty marker and 50 ms thus mean 50 ms after this function began.
        seen[i] = p.marker.empty() ? started : now;
      }
      if (!markerSeen[i]) {
        ended[i] = !runs[i]->running();
        continue;
      }
      if (now >= seen[i] + p.after) {
        // Has to be asked before the signal goes out, as afterwards a run that was killed and one
        // that had finished by itself would look alike.
        shots[i].landed = runs[i]->running();
        runs[i]->signal(i < sigs.size() ? sigs[i] : SIGKILL);
        shots[i].killed = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return shots;
}

void publishFigures(const std::string& kind, const Figures& f) {
  auto line = [](const Figures& x) {
    return "cases " + std::to_string(x.cases) + ", faults injected " + std::to_string(x.faults) + ", rows checked " +
           std::to_string(x.rowsChecked) + ", rows lost " + std::to_string(x.rowsLost);
  };
  const std::string dir = ARCHIVER_BINARY_DIR;
  const std::string path = dir + "/fault-figures.txt";
  // The fault tests run as parallel processes: one writer at a time.
  int lock = open((dir + "/fault-figures.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  // Held from reading the file to rewriting it, so that no other process's line is lost in
  // between. If the lock file can't be opened, the figures are still written, without the lock.
  if (lock >= 0) flock(lock, LOCK_EX);

  std::map<std::string, Figures> kinds;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    Figures x;
    char name[256];
    // The width of 255 leaves room for the terminating zero in `name`. A kind must not contain a
    // colon, which ends the name here. The old total line doesn't begin with "case", so it is not
    // read back as a kind.
    if (std::sscanf(l.c_str(), "case %255[^:]: cases %ld, faults injected %ld, rows checked %ld, rows lost %ld", name,
                    &x.cases, &x.faults, &x.rowsChecked, &x.rowsLost) == 5)
      kinds[name] = x;
  }
  in.close();
  // Replaces the kind's earlier line, and the total is summed afresh from all kinds, so repeating
  // a test doesn't count it twice.
  kinds[kind] = f;
  Figures total;
  std::ostringstream text;
  for (const auto& [name, x] : kinds) {
    text << "case " << name << ": " << line(x) << "\n";
    total.cases += x.cases;
    total.faults += x.faults;
    total.rowsChecked += x.rowsChecked;
    total.rowsLost += x.rowsLost;
  }
  text << "fault suite: " << line(total) << "\n";
  // The temporary stream is flushed and closed at the end of this statement, before the lock is
  // released.
  std::ofstream(path, std::ios::trunc) << text.str();
  if (lock >= 0) close(lock);  // releases the lock

  std::cout << "case " << kind << ": " << line(f) << "\nfault suite: " << line(total) << " (all in " << path << ")"
            << std::endl;
}

}  // namespace faults
