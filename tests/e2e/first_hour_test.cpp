// What a new operator meets first, through the built one-shot tool: the
// section the README shows first signs in to MySQL 9.7, typos in a section
// are named and the run goes on, a database listed twice stops before
// anything is opened, a missing `dbs` is named, and two databases whose
// names differ only in case are archived side by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "support/orders_rows.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Flavour;
using testsupport::TestDatabase;

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran runOnce(const std::string& yaml, const testsupport::TempDir& dir) {
  dir.write("db_config.yml", yaml);
  testsupport::Child once({testsupport::oncePath()}, dir.path());
  const int status = once.wait(seconds(120));
  return {status == -1 ? -1 : testsupport::exitCode(status), once.out(), once.err()};
}

// The section with only host, port, name, password and dbs: no
// server_public_key, no tls.
std::string plainSection(const testsupport::Server& s, const std::vector<std::string>& dbs) {
  return testsupport::configYaml(s.host, s.port, s.user, s.password, dbs);
}

void seedOldOrders(TestDatabase& db, int rows) {
  db.admin().exec(testsupport::insertFullOrders("orders", "", "NOW() - INTERVAL 6 DAY - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(rows)));
}

class FirstHour : public testing::TestWithParam<Flavour> {};

TEST_P(FirstHour, TheReadmesFirstSectionArchives) {
  TestDatabase db(GetParam(), "first");
  seedOldOrders(db, 30);
  testsupport::TempDir dir;
  const Ran ran = runOnce(plainSection(db.server(), {db.name()}), dir);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 30);
}

TEST_P(FirstHour, TyposAreNamedAndTheRunGoesOn) {
  TestDatabase db(GetParam(), "typo");
  seedOldOrders(db, 5);
  testsupport::TempDir dir;
  const Ran ran =
      runOnce(plainSection(db.server(), {db.name()}) + "  metrics_fille: /nowhere\n  dbs_extra: [x]\n", dir);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  const std::string known =
      "(known: host, port, name, password, password_file, dbs, tls, server_public_key, timeouts, archive, "
      "metrics_file)";
  EXPECT_EQ(ran.err, "config: prod.metrics_fille is not a known key; ignored " + known +
                         "\nconfig: prod.dbs_extra is not a known key; ignored " + known + "\n");
  EXPECT_EQ(db.admin().count("orders_copy1"), 5);
}

TEST_P(FirstHour, AMisspelledPasswordIsNamedBeforeTheLoginFails) {
  TestDatabase db(GetParam(), "pasword");
  const testsupport::Server& s = db.server();
  testsupport::TempDir dir;
  std::string yaml = plainSection(s, {db.name()});
  const std::string line = "  password: '" + s.password + "'\n";
  yaml.replace(yaml.find(line), line.size(), "  pasword: '" + s.password + "'\n");
  const Ran ran = runOnce(yaml, dir);
  EXPECT_EQ(ran.code, 2);
  EXPECT_TRUE(ran.err.starts_with("config: prod.pasword is not a known key; ignored (known: host, port, name, "
                                  "password, password_file, dbs, "))
      << ran.err;
  EXPECT_NE(ran.err.find("\npanic: "), std::string::npos) << ran.err;
}

TEST_P(FirstHour, ADatabaseListedTwiceStopsBeforeAnythingIsOpened) {
  TestDatabase db(GetParam(), "twice");
  seedOldOrders(db, 5);
  testsupport::TempDir dir;
  const Ran ran = runOnce(plainSection(db.server(), {db.name(), "other", db.name()}), dir);
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("panic: config: prod.dbs lists the database \"" + db.name() +
                                  "\" more than once; each database is archived once a run\n"))
      << ran.err;
  EXPECT_EQ(db.admin().count("orders"), 5);
}

TEST_P(FirstHour, AMissingDbsIsNamed) {
  const testsupport::Server& s = testsupport::server(GetParam());
  testsupport::TempDir dir;
  std::string yaml = plainSection(s, {});
  yaml.replace(yaml.find("  dbs: []"), 9, "  db: [shop1]");
  const Ran ran = runOnce(yaml, dir);
  EXPECT_EQ(ran.code, 2);
  EXPECT_NE(ran.err.find("config: prod.db is not a known key; ignored"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("panic: dbList is nil\n\tconfig: prod.dbs is missing or empty: no database to archive\n"),
            std::string::npos)
      << ran.err;
}

TEST_P(FirstHour, ThePasswordFromAFile) {
  TestDatabase db(GetParam(), "pwfile");
  seedOldOrders(db, 5);
  const testsupport::Server& s = db.server();
  testsupport::TempDir dir;
  dir.write("db-password", s.password + "\n");
  const std::string file = dir.path() + "/db-password";
  std::string yaml = plainSection(s, {db.name()});
  const std::string line = "  password: '" + s.password + "'\n";
  yaml.replace(yaml.find(line), line.size(), "  password_file: " + file + "\n");

  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  Ran ran = runOnce(yaml, dir);
  EXPECT_EQ(ran.code, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_TRUE(ran.err.starts_with("panic: password_file db-password: permissions 0640 are too open")) << ran.err;
  EXPECT_EQ(db.admin().count("orders"), 5);

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ran = runOnce(yaml, dir);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find(s.password), std::string::npos);
  EXPECT_EQ(ran.err.find(s.password), std::string::npos);
  EXPECT_EQ(db.admin().count("orders_copy1"), 5);
}

INSTANTIATE_TEST_SUITE_P(Flavours, FirstHour, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// A database of the same name as `upper` but in lower case, with the same
// tables, dropped again on destruction.
class LowerCaseTwin {
 public:
  LowerCaseTwin(const testsupport::Server& s, const std::string& upper) : server_(s), name_(upper) {
    std::transform(name_.begin(), name_.end(), name_.begin(), [](unsigned char c) { return std::tolower(c); });
    testsupport::AdminConn(s).exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
    admin_ = std::make_unique<testsupport::AdminConn>(s, name_);
    admin_->exec(testsupport::readSourceFile("scripts/schema.sql"));
  }
  ~LowerCaseTwin() {
    admin_.reset();
    try {
      testsupport::AdminConn(server_).exec("DROP DATABASE IF EXISTS `" + name_ + "`");
    } catch (...) {
    }
  }
  const std::string& name() const { return name_; }
  testsupport::AdminConn& admin() { return *admin_; }

 private:
  const testsupport::Server& server_;
  std::string name_;
  std::unique_ptr<testsupport::AdminConn> admin_;
};

// MySQL compares lock names without regard to case: the two databases
// must still get locks of their own.
TEST(CaseDistinctDatabases, AreArchivedSideBySideOnMySql) {
  TestDatabase upper(Flavour::MySQL, "CaseDb");
  LowerCaseTwin lower(upper.server(), upper.name());
  seedOldOrders(upper, 20);
  lower.admin().exec(testsupport::insertFullOrders("orders", "", "NOW() - INTERVAL 6 DAY - INTERVAL seq MINUTE",
                                                   "seq_1_to_30"));
  testsupport::TempDir dir;
  const Ran ran =
      runOnce(plainSection(upper.server(), {upper.name(), lower.name()}) + "  archive:\n    databases: 2\n", dir);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("another archive run holds this database"), std::string::npos) << ran.out;
  EXPECT_EQ(upper.admin().count("orders_copy1"), 20);
  EXPECT_EQ(lower.admin().count("orders_copy1"), 30);
  EXPECT_EQ(upper.admin().count("orders"), 0);
  EXPECT_EQ(lower.admin().count("orders"), 0);
}

}  // namespace
