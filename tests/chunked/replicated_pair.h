// A primary with its binary log on and a replica of it, private to one
// test, started and stopped by scripts/sandbox.sh; optionally a second
// primary that the replica also replicates from, as a named source
// (MariaDB multi-source replication).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace chunkedtest {

class ReplicatedPair {
 public:
  explicit ReplicatedPair(testsupport::Flavour f) : flavour_(f) {
    dir_ = std::string(ARCHIVER_BINARY_DIR) + "/replica-sandbox/" + testsupport::flavourName(f) + "-" +
           std::to_string(getpid());
    sandbox("start " + dir_ + "/primary " + testsupport::sandboxOptions(f) + " --log-bin");
    sandbox("replica " + dir_ + "/replica " + dir_ + "/primary");
    primary = testsupport::readServerEnv(dir_ + "/primary/env", f);
    replica = testsupport::readServerEnv(dir_ + "/replica/env", f);
  }
  ~ReplicatedPair() {
    sandbox("destroy " + dir_ + "/replica", false);
    if (second) sandbox("destroy " + dir_ + "/second", false);
    sandbox("destroy " + dir_ + "/primary", false);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  ReplicatedPair(const ReplicatedPair&) = delete;
  ReplicatedPair& operator=(const ReplicatedPair&) = delete;

  // A second primary (server id 3) that the replica replicates from under
  // the connection name `name` (on MySQL, a channel of that name).
  void addSource(const std::string& name) {
    sandbox("start " + dir_ + "/second " + testsupport::sandboxOptions(flavour_) + " --server-id=3 --log-bin");
    second = testsupport::readServerEnv(dir_ + "/second/env", flavour_);
    sandbox("source " + dir_ + "/replica " + dir_ + "/second " + name);
  }

  // Waits until the replica has applied everything the primary logged.
  void catchUp() {
    testsupport::AdminConn p(primary), r(replica);
    const bool mysql = primary.flavour == testsupport::Flavour::MySQL;
    auto status = p.rows(mysql ? "SHOW BINARY LOG STATUS" : "SHOW MASTER STATUS");
    ASSERT_FALSE(status.empty());
    const std::string wait = mysql ? "SOURCE_POS_WAIT" : "MASTER_POS_WAIT";
    EXPECT_NE(r.scalar("SELECT " + wait + "('" + *status[0][0] + "', " + *status[0][1] + ", 60)"), "-1");
  }

  testsupport::Server primary, replica;
  std::optional<testsupport::Server> second;

 private:
  static void sandbox(const std::string& args, bool mustWork = true) {
    const std::string cmd = std::string(ARCHIVER_SOURCE_DIR) + "/scripts/sandbox.sh " + args + " >/dev/null";
    if (std::system(cmd.c_str()) != 0 && mustWork) throw std::runtime_error("failed: " + cmd);
  }
  testsupport::Flavour flavour_;
  std::string dir_;
};

inline std::vector<testsupport::Row> allRows(testsupport::AdminConn& c, const std::string& table,
                                             const std::string& key) {
  return c.rows("SELECT * FROM `" + table + "` ORDER BY `" + key + "`");
}

}  // namespace chunkedtest
