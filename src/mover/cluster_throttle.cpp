/*
 * Decides before a chunk whether the cluster is keeping up, and waits while it is not. A look
 * first asks two server variables which kind of cluster the server belongs to, if any, then reads
 * that kind's queue figures into a ClusterLook. behind() compares them with the limit and gives
 * the first holder it finds, and waitForCluster() hands that test to the bounded waits. The
 * flow-control counter is kept from one look to the next, so a result depends on the look before
 * it.
 */
#include "mover/cluster_throttle.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>

#include "base/message.h"
#include "client/value.h"
#include "mover/messages.h"

namespace mover {
namespace {

// Every row of a result as text; NULL as nullopt.
class TextRows final : public client::RowReader {
 public:
  std::vector<std::vector<std::optional<std::string>>> rows;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    auto& out = rows.emplace_back();
    for (const client::ColumnValue& v : row) {
      // A NULL still takes its place in the row, since the readers below pick columns by position.
      // Unsigned integers are printed from their own field, so that a large one does not come out
      // negative.
      if (v.null) out.emplace_back();
      else if (client::isIntegerType(v.meta->type))
        out.emplace_back(v.meta->isUnsigned ? std::to_string(v.u) : std::to_string(v.i));
      else out.emplace_back(std::string(v.bytes));
    }
    return {};
  }
};

// The whole text must be one number: "12" gives 12, while "12x" or a value too large for long long
// gives nullopt, which holds nothing back.
std::optional<long long> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  long long n = 0;
  auto [at, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || at != text->data() + text->size()) return std::nullopt;
  return n;
}

bool on(const std::optional<std::string>& v) { return v && (*v == "ON" || *v == "1"); }

class ServerStatus final : public ClusterStatus {
 public:
  explicit ServerStatus(client::Pool& pool) : pool_(pool) {}

  // The kind is asked anew at every look: one query for a server outside any cluster, two for
  // Galera, up to three for a group.
  base::Result<ClusterLook> look() override {
    TextRows vars;
    // Both servers answer this; a variable a server lacks is simply absent.
    auto asked = pool_.query(
        "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'group_replication_group_name')", {}, vars);
    if (!asked.ok()) return asked.error();
    bool galera = false, group = false;
    for (const auto& row : vars.rows) {
      if (row.size() < 2 || !row[0]) continue;
      if (*row[0] == "wsrep_on") galera = on(row[1]);
      else if (*row[0] == "group_replication_group_name") group = row[1] && !row[1]->empty();
    }
    ClusterLook look;
    // Galera goes first if both variables are set. With neither, the look keeps Kind::None, which
    // behind() takes as keeping up.
    if (galera) return galeraLook();
    if (group) return groupLook();
    return look;
  }

 private:
  base::Result<ClusterLook> galeraLook() {
    TextRows status;
    auto asked = pool_.query(
        "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_local_recv_queue', 'wsrep_flow_control_paused_ns')", {},
        status);
    if (!asked.ok()) return asked.error();
    ClusterLook look;
    look.kind = ClusterLook::Kind::Galera;
    for (const auto& row : status.rows) {
      if (row.size() < 2 || !row[0]) continue;
      if (*row[0] == "wsrep_local_recv_queue") look.receiveQueue = number(row[1]);
      else if (*row[0] == "wsrep_flow_control_paused_ns") look.pausedNs = number(row[1]);
    }
    return look;
  }

  base::Result<ClusterLook> groupLook() {
    // The server is a member while it is ONLINE in its own view.
    TextRows self;
    auto asked = pool_.query(
        "SELECT MEMBER_STATE FROM performance_schema.replication_group_members WHERE MEMBER_ID = @@server_uuid", {},
        self);
    if (!asked.ok()) return asked.error();
    ClusterLook look;
    // The empty checks must come before rows[0][0] is read. A server with a group name that is not
    // ONLINE is reported as Kind::None, so the queues of the others are not read.
    if (self.rows.empty() || self.rows[0].empty() || self.rows[0][0] != std::optional<std::string>("ONLINE"))
      return look;
    look.kind = ClusterLook::Kind::GroupReplication;
    TextRows stats;
    // Every ONLINE member is read, not just the connected one. The fixed order makes behind() meet
    // the members in the same order at each look, so the holder it names does not change by
    // chance.
    asked = pool_.query(
        "SELECT m.MEMBER_HOST, m.MEMBER_PORT, s.COUNT_TRANSACTIONS_REMOTE_IN_APPLIER_QUEUE, "
        "s.COUNT_TRANSACTIONS_IN_QUEUE FROM performance_schema.replication_group_member_stats s "
        "JOIN performance_schema.replication_group_members m ON m.MEMBER_ID = s.MEMBER_ID "
        "WHERE m.MEMBER_STATE = 'ONLINE' ORDER BY m.MEMBER_HOST, m.MEMBER_PORT",
        {}, stats);
    if (!asked.ok()) return asked.error();
    for (const auto& row : stats.rows) {
      if (row.size() < 4) continue;
      ClusterLook::Member& m = look.members.emplace_back();
      m.address = row[0].value_or("") + ":" + row[1].value_or("");
      m.applierQueue = number(row[2]);
      m.certificationQueue = number(row[3]);
    }
    return look;
  }

  client::Pool& pool_;
};

// One decimal, so a pause of 0.04 seconds still holds the archive back but is shown as "0.0".
std::string secondsText(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", s);
  return text;
}

}  // namespace

std::unique_ptr<ClusterStatus> serverClusterStatus(client::Pool& pool) { return std::make_unique<ServerStatus>(pool); }

ClusterThrottle::ClusterThrottle(ClusterStatus& status, long long maxQueue, base::Clock& clock,
                                 std::chrono::seconds maxWait)
    : status_(status), max_(maxQueue), waits_(clock, maxWait) {}

std::optional<ClusterThrottle::Behind> ClusterThrottle::behind() {
  auto looked = status_.look();
  if (!looked.ok()) return std::nullopt;
  const ClusterLook& look = looked.value();
  const std::string limit = std::to_string(max_);
  std::optional<Behind> found;
  if (look.kind == ClusterLook::Kind::Galera) {
    // Flow control paused since the last look (a second ago while waiting):
    // some node cannot keep up. The first look only takes the counter.
    if (look.pausedNs && lastPausedNs_ && *look.pausedNs > *lastPausedNs_) {
      // A counter that went from 4000000000 to 5500000000 gives 1.5 seconds. A counter lower than
      // the last one does not count as a pause.
      const double paused = static_cast<double>(*look.pausedNs - *lastPausedNs_) / 1e9;
      found = Behind{"flow control", base::fill(msg::kFlowControlPaused, {{"seconds", secondsText(paused)}})};
    }
    // Stored only after the comparison, and also when the look found a pause: otherwise the next
    // look would count the same pause again and the wait would not end.
    if (look.pausedNs) lastPausedNs_ = look.pausedNs;
    // The limit itself is still allowed: with 100, a queue of 100 passes and 101 holds.
    if (!found && look.receiveQueue && *look.receiveQueue > max_)
      found = Behind{"receive queue", base::fill(msg::kReceiveQueueBehind,
                                                 {{"queue", std::to_string(*look.receiveQueue)}, {"limit", limit}})};
  } else if (look.kind == ClusterLook::Kind::GroupReplication) {
    // One member over the limit is enough, and its applier queue is tested before its
    // certification queue.
    for (const ClusterLook::Member& m : look.members) {
      if (m.applierQueue && *m.applierQueue > max_) {
        found = Behind{"applier " + m.address,
                       base::fill(msg::kApplierQueueBehind, {{"member", m.address},
                                                             {"queue", std::to_string(*m.applierQueue)},
                                                             {"limit", limit}})};
        break;
      }
      if (m.certificationQueue && *m.certificationQueue > max_) {
        found = Behind{"certification " + m.address,
                       base::fill(msg::kCertificationQueueBehind, {{"member", m.address},
                                                                   {"queue", std::to_string(*m.certificationQueue)},
                                                                   {"limit", limit}})};
        break;
      }
    }
  }
  return found;
}

base::Status ClusterThrottle::waitForCluster(const std::string& label) {
  // Each run of this test takes a fresh look. The holder's name travels apart from the reason,
  // because the figures in the reason change between looks while the name stays the same.
  return waits_.waitWhileHeld(label, [&]() -> std::optional<HeldBack> {
    std::optional<Behind> b = behind();
    if (!b) return std::nullopt;
    return HeldBack{b->who, base::fill(msg::kWaitingForCluster, {{"label", label}, {"why", b->why}}),
                    base::fill(msg::kClusterWaitExceeded,
                               {{"label", label}, {"seconds", std::to_string(waits_.maxWaitSeconds())}, {"why", b->why}})};
  });
}

}  // namespace mover
