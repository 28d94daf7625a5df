/*
 * Holds a caller back until the configured replicas have caught up. waitForReplicas gives
 * BoundedWaits a check that walks the replicas in order: look fetches one replica's status rows as
 * text, readReplicaChannels turns them into ReplicaState values, and lagging picks the first
 * channel that is behind. An empty detail means caught up, and the walk moves on. Each Replica
 * keeps its connection and the index of its status statement between looks, so later looks start
 * from the statement reached before.
 */
#include "mover/replica_watch.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "mover/messages.h"
#include "base/message.h"
#include "base/output.h"
#include "client/value.h"

namespace mover {
namespace {

using Row = std::vector<std::optional<std::string>>;

// The status statements, in the order they are tried: every channel of a
// MariaDB replica (its newer and older words), then MySQL's, whose plain
// status has a row per channel. A server that does not know one refuses it
// as a syntax error and the next is tried.
constexpr std::array<const char*, 4> kStatusStatements = {"SHOW ALL REPLICAS STATUS", "SHOW ALL SLAVES STATUS",
                                                          "SHOW REPLICA STATUS", "SHOW SLAVE STATUS"};
// The only error that moves look on to the next statement; any other failure makes the replica
// unreachable.
constexpr unsigned kSyntaxError = 1064;

// Column names of the status row: older servers say Master/Slave, newer
// ones Source/Replica; MariaDB names a channel Connection_name, MySQL
// Channel_Name.
bool isColumn(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Keeps every row of a status result as text.
class StatusReader final : public client::RowReader {
 public:
  std::vector<std::string> columns;
  std::vector<Row> rows;

  base::Status onColumns(std::span<const client::ColumnMeta> meta) override {
    // look passes one reader to every statement it tries, so columns and rows start afresh with
    // each result.
    columns.clear();
    for (const client::ColumnMeta& m : meta) columns.push_back(m.name);
    rows.clear();
    return {};
  }
  base::Status onRow(std::span<const client::ColumnValue> values) override {
    Row& row = rows.emplace_back();
    for (const client::ColumnValue& v : values) {
      // NULL stays nullopt so that an unknown lag is not taken for 0. Integers come in v.i or v.u
      // by signedness, not in bytes, and are turned into text here.
      if (v.null) row.push_back(std::nullopt);
      else if (client::isIntegerType(v.meta->type))
        row.push_back(v.meta->isUnsigned ? std::to_string(v.u) : std::to_string(v.i));
      else row.push_back(std::string(v.bytes));
    }
    return {};
  }
};

// A whole number of seconds, 0 or more, and nothing else.
std::optional<long long> seconds(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that does not fit, so the end must be reached as well:
  // "12" gives 12, "12.5" stops at the dot and gives nothing, "-3" parses but is refused, and
  // empty text is an error.
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end || value < 0) return std::nullopt;
  return value;
}

}  // namespace

ReplicaState readReplicaStatus(const std::vector<std::string>& columns, const Row* row) {
  ReplicaState state;
  // Set before the row is looked at: an empty result is still an answer from the server.
  state.reachable = true;
  if (row == nullptr) return state;
  // Both start false, so a missing column, a NULL or any text but "Yes" counts as a thread not
  // running.
  bool io = false, sql = false;
  for (size_t i = 0; i < columns.size() && i < row->size(); ++i) {
    const std::optional<std::string>& v = (*row)[i];
    if (isColumn(columns[i], {"Slave_IO_Running", "Replica_IO_Running"})) io = v && *v == "Yes";
    else if (isColumn(columns[i], {"Slave_SQL_Running", "Replica_SQL_Running"})) sql = v && *v == "Yes";
    else if (isColumn(columns[i], {"Connection_name", "Channel_Name", "Channel_name"}) && v) state.channel = *v;
    else if (isColumn(columns[i], {"Seconds_Behind_Master", "Seconds_Behind_Source"}) && v && !v->empty()) {
      // A NULL or empty lag never gets here and leaves error empty too; lagging tells the two
      // cases apart by that.
      state.lag = seconds(*v);
      if (!state.lag) state.error = base::fill(msg::kLagUnreadable, {{"value", *v}});
    }
  }
  state.replicating = io && sql;
  return state;
}

std::vector<ReplicaState> readReplicaChannels(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  std::vector<ReplicaState> channels;
  for (const Row& row : rows) channels.push_back(readReplicaStatus(columns, &row));
  // Without this state an empty result would give lagging nothing to test, and the replica would
  // pass as caught up.
  if (channels.empty()) channels.push_back(readReplicaStatus(columns, nullptr));
  return channels;
}

ReplicaWatch::ReplicaWatch(const std::vector<config::ReplicaAddress>& replicas, OpenReplica open,
                           int maxLagSeconds, base::Clock& clock, std::chrono::seconds maxWait)
    : open_(std::move(open)), maxLag_(maxLagSeconds), waits_(clock, maxWait) {
  // Nothing is connected yet; look opens each pool on first use.
  for (const config::ReplicaAddress& a : replicas) replicas_.push_back(Replica{a, nullptr, 0});
}

ReplicaWatch::~ReplicaWatch() {
  for (Replica& r : replicas_)
    if (r.pool) r.pool->close();
}

std::vector<ReplicaState> ReplicaWatch::look(Replica& r) {
  auto unreachable = [](std::string error) {
    ReplicaState state;
    state.error = std::move(error);
    return std::vector<ReplicaState>{state};
  };
  if (!r.pool) {
    auto opened = open_(r.address);
    if (!opened.ok()) return unreachable(opened.message());
    r.pool = std::move(opened.value());
  }
  StatusReader status;
  auto read = r.pool->query(kStatusStatements[r.syntax], {}, status);
  // The index is kept in the Replica, even across reconnects. A server that refuses the first two
  // statements stays at index 2; a syntax error at the last index falls through to the failure
  // below.
  while (!read.ok() && read.error().serverErrno == kSyntaxError && r.syntax + 1 < kStatusStatements.size()) {
    ++r.syntax;
    read = r.pool->query(kStatusStatements[r.syntax], {}, status);
  }
  if (!read.ok()) {
    // Dropping the pool makes the next look open a new connection.
    r.pool->close();
    r.pool.reset();
    return unreachable(read.message());
  }
  return readReplicaChannels(status.columns, status.rows);
}

// The order of the tests matters: the lag counts only once the channel is reachable and
// replicating. The limit itself is allowed: with maxLag_ 10, a lag of 10 passes and 11 is behind.
ReplicaWatch::Behind ReplicaWatch::lagging(const std::vector<ReplicaState>& channels) const {
  for (const ReplicaState& state : channels) {
    Behind behind;
    const std::string stopped(msg::kReplicationStopped);
    if (!state.reachable)
      behind = {base::fill(msg::kUnreachableDetail, {{"error", state.error}}), std::string(msg::kUnreachable)};
    else if (!state.replicating) behind = {stopped, stopped};
    else if (!state.lag && !state.error.empty()) behind = {state.error, std::string(msg::kLagUnknown)};
    else if (!state.lag) behind = {stopped, stopped};
    else if (*state.lag > maxLag_)
      behind.detail = behind.state = base::fill(msg::kLag, {{"seconds", std::to_string(*state.lag)}});
    else continue;
    // A replica of several channels says which one holds it.
    if (!state.channel.empty()) {
      behind.detail = base::fill(msg::kOfChannel, {{"channel", state.channel}, {"state", behind.detail}});
      behind.state = base::fill(msg::kOfChannel, {{"channel", state.channel}, {"state", behind.state}});
    }
    return behind;
  }
  return {};
}

base::Status ReplicaWatch::waitForReplicas(const std::string& label) {
  return waits_.waitWhileHeld(label, [&]() -> std::optional<HeldBack> {
    for (size_t i = 0; i < replicas_.size(); ++i) {
      Replica& r = replicas_[i];
      const Behind why = lagging(look(r));
      if (why.detail.empty()) continue;
      // The index stays the same while the lag in the texts changes from look to look.
      return HeldBack{std::to_string(i),
                      base::fill(msg::kWaitingForReplica,
                                 {{"label", label}, {"replica", r.address.text}, {"why", why.detail}}),
                      base::fill(msg::kReplicaWaitExceeded, {{"label", label},
                                                              {"replica", r.address.text},
                                                              {"seconds", std::to_string(waits_.maxWaitSeconds())},
                                                              {"state", why.state}})};
    }
    return std::nullopt;
  });
}

}  // namespace mover
