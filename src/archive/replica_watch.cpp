/*
 * Holds the caller back until each replica reports running replication and a lag within the limit,
 * or until the label's waiting time is used up. waitForReplicas goes through the replicas in a
 * loop: look asks one for its status and turns the rows into a state per channel, and lagging
 * picks the first channel that gives a reason to wait. Between looks a replica keeps its pool and
 * the index of the status statement in use, while the time waited is kept per label.
 */
#include "archive/replica_watch.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "archive/db_manager.h"
#include "archive/messages.h"
#include "archive/connect_settings.h"
#include "base/output.h"
#include "client/value.h"

namespace archive {
namespace {

using Row = std::vector<std::optional<std::string>>;
using Steady = std::chrono::steady_clock;

// The status statements, in the order they are tried: every channel of a
// MariaDB replica (its newer and older words), then MySQL's, whose plain
// status has a row per channel. A server that does not know one refuses it
// as a syntax error and the next is tried.
constexpr std::array<const char*, 4> kStatusStatements = {"SHOW ALL REPLICAS STATUS", "SHOW ALL SLAVES STATUS",
                                                          "SHOW REPLICA STATUS", "SHOW SLAVE STATUS"};
// The trailing space keeps a longer error number that starts with the same digits from matching.
constexpr std::string_view kSyntaxError = "Error 1064 ";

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
    // look passes one reader to several queries in turn, so what an earlier statement left must go
    // before new columns and rows are paired by position.
    columns.clear();
    for (const client::ColumnMeta& m : meta) columns.push_back(m.name);
    rows.clear();
    return {};
  }
  base::Status onRow(std::span<const client::ColumnValue> values) override {
    Row& row = rows.emplace_back();
    for (const client::ColumnValue& v : values) {
      // NULL stays apart from an empty string, because a NULL lag means something to
      // readReplicaStatus. Integers are taken from the numeric fields `u` or `i`, other types from
      // `bytes`.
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
  // from_chars takes no leading space or plus sign and reports overflow in `ec`. "12" gives 12;
  // "12.5" stops at the dot, so `at` is not `end` and the result is nullopt; "-1" parses and is
  // turned down by its sign.
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end || value < 0) return std::nullopt;
  return value;
}

// An address as the connection string writes it.
std::string hostForConnect(const std::string& host) {
  // A colon marks an IPv6 address, which needs brackets to keep it apart from the port: "fd00::5"
  // becomes "[fd00::5]".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

ReplicaState readReplicaStatus(const std::vector<std::string>& columns, const Row* row) {
  ReplicaState state;
  state.reachable = true;
  if (row == nullptr) return state;
  bool io = false, sql = false;
  for (size_t i = 0; i < columns.size() && i < row->size(); ++i) {
    const std::optional<std::string>& v = (*row)[i];
    // NULL, or any word other than exactly "Yes", counts as not running, and so does a column that
    // is absent, since both flags start false.
    if (isColumn(columns[i], {"Slave_IO_Running", "Replica_IO_Running"})) io = v && *v == "Yes";
    else if (isColumn(columns[i], {"Slave_SQL_Running", "Replica_SQL_Running"})) sql = v && *v == "Yes";
    else if (isColumn(columns[i], {"Connection_name", "Channel_Name", "Channel_name"}) && v) state.channel = *v;
    else if (isColumn(columns[i], {"Seconds_Behind_Master", "Seconds_Behind_Source"}) && v && !v->empty()) {
      // Three results stay distinguishable for lagging: a number sets `lag`, unreadable text sets
      // `error`, and a NULL or empty value leaves both unset.
      state.lag = seconds(*v);
      if (!state.lag) state.error = "lag not readable: \"" + *v + "\"";
    }
  }
  state.replicating = io && sql;
  return state;
}

std::vector<ReplicaState> readReplicaChannels(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  std::vector<ReplicaState> channels;
  for (const Row& row : rows) channels.push_back(readReplicaStatus(columns, &row));
  // Without this entry an empty result would give lagging nothing to object to, and a server that
  // is no replica would pass as caught up.
  if (channels.empty()) channels.push_back(readReplicaStatus(columns, nullptr));
  return channels;
}

ReplicaWatch::ReplicaWatch(const std::vector<config::ReplicaAddress>& replicas, config::ConnectInfo login,
                           int maxLagSeconds, base::Clock& clock, std::chrono::seconds maxWait)
    : login_(std::move(login)), maxLag_(maxLagSeconds), clock_(clock), maxWait_(maxWait) {
  // Pools start out null; look opens each one when it first needs it.
  for (const config::ReplicaAddress& a : replicas) replicas_.push_back(Replica{a, nullptr, 0});
}

ReplicaWatch::~ReplicaWatch() {
  for (Replica& r : replicas_)
    if (r.pool) r.pool->close();
}

// Failures come back as a single unreachable state carrying the error text, so the caller handles
// them like any other reason to wait and simply looks again.
std::vector<ReplicaState> ReplicaWatch::look(Replica& r) {
  auto unreachable = [](std::string error) {
    ReplicaState state;
    state.error = std::move(error);
    return std::vector<ReplicaState>{state};
  };
  if (!r.pool) {
    config::ConnectInfo at = login_;
    at.Host = hostForConnect(r.address.host);
    at.Port = std::to_string(r.address.port);
    // The section's TLS settings and timeouts too: the replica is asked as
    // its primary is.
    auto settings = connectSettingsOf(login_);
    if (!settings.ok()) return unreachable(settings.message());
    auto opened = client::Pool::open(_getDbConnectUrl(at, ""), settings->tls, settings->timeouts);
    if (!opened.ok()) return unreachable(opened.message());
    r.pool = std::move(opened.value());
  }
  StatusReader status;
  auto read = r.pool->query(kStatusStatements[r.syntax], {}, status);
  // Only a syntax refusal moves on to the next statement; a refused privilege or a lost connection
  // ends the loop with `syntax` unchanged. The index is never reset, so later looks start at the
  // statement reached here, and the bound stops it at the last entry.
  while (!read.ok() && read.code() == base::Code::Server && read.message().starts_with(kSyntaxError) &&
         r.syntax + 1 < kStatusStatements.size()) {
    ++r.syntax;
    read = r.pool->query(kStatusStatements[r.syntax], {}, status);
  }
  if (!read.ok()) {
    // Dropping the pool makes the next look open a new one, while `syntax` survives the reconnect.
    r.pool->close();
    r.pool.reset();
    return unreachable(read.message());
  }
  return readReplicaChannels(status.columns, status.rows);
}

// An empty `detail` means caught up. `detail` goes into the line printed when waiting starts, the
// shorter `state` into the one printed when the limit is reached. The lag may equal the limit:
// with maxLag_ 10, a lag of 10 passes and 11 gives "lag 11 s".
ReplicaWatch::Behind ReplicaWatch::lagging(const std::vector<ReplicaState>& channels) const {
  for (const ReplicaState& state : channels) {
    Behind behind;
    if (!state.reachable) behind = {"unreachable: " + state.error, "unreachable"};
    else if (!state.replicating) behind = {"replication stopped", "replication stopped"};
    else if (!state.lag && !state.error.empty()) behind = {state.error, "lag unknown"};
    else if (!state.lag) behind = {"replication stopped", "replication stopped"};
    else if (*state.lag > maxLag_) behind.detail = behind.state = "lag " + std::to_string(*state.lag) + " s";
    else continue;
    // A replica of several channels says which one holds it.
    if (!state.channel.empty()) {
      behind.detail = "channel " + state.channel + ": " + behind.detail;
      behind.state = "channel " + state.channel + ": " + behind.state;
    }
    return behind;
  }
  return {};
}

base::Status ReplicaWatch::waitForReplicas(const std::string& label) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // A reference into the map, so time adds up over all calls with the same label and is not reset
  // when the replicas catch up. A new label starts at zero.
  std::chrono::milliseconds& waited = waited_[label];
  // The replica this wait last named: a line per wait, not per look.
  const Replica* named = nullptr;
  for (;;) {
    const auto looked = Steady::now();
    Replica* behind = nullptr;
    Behind why;
    for (Replica& r : replicas_) {
      why = lagging(look(r));
      if (!why.detail.empty()) {
        behind = &r;
        // One replica behind is enough to wait, so the rest are not asked in this round.
        break;
      }
    }
    if (behind == nullptr) return {};
    // Only looks that found a replica behind are waiting.
    waited += duration_cast<milliseconds>(Steady::now() - looked);
    // Checked after a look, so replicas that are caught up let the caller go on even with the time
    // used up. With maxWait_ 0 the first replica found behind is refused at once.
    if (waited >= maxWait_) {
      const auto limit = static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(maxWait_).count());
      std::string line = msg::format(msg::kReplicaWaitExceeded, label.c_str(), behind->address.text.c_str(), limit,
                                     why.state.c_str());
      base::printLine(line);
      return base::Error{std::move(line), base::Code::Refused};
    }
    // Comparing addresses works because replicas_ does not change during the wait. When another
    // replica becomes the one behind, it gets a line of its own.
    if (behind != named) {
      base::printLine(
          msg::format(msg::kWaitingForReplica, label.c_str(), behind->address.text.c_str(), why.detail.c_str()));
      named = behind;
    }
    // Cut to the time left, which is above zero here: with a limit of 60 s and 59.4 s waited, the
    // pause is 600 ms, and one last look follows before the refusal.
    const milliseconds pause = std::min(kLookInterval, maxWait_ - waited);
    clock_.sleepFor(pause);
    waited += pause;
  }
}

base::Result<std::unique_ptr<ReplicaWatch>> watchReplicas(const config::ArchiveSettings& settings,
                                                           base::Clock& clock) {
  // A successful result holding a null pointer means there is nothing to watch, so callers must
  // test the pointer as well.
  if (settings.replicas.empty()) return std::unique_ptr<ReplicaWatch>();
  auto selected = ::config::selectEnvironment(config ? &*config : nullptr);
  if (!selected.ok()) return selected.error();
  return std::make_unique<ReplicaWatch>(settings.replicas, *selected.value(), settings.maxReplicaLag, clock,
                                        std::chrono::seconds(settings.maxReplicaWait));
}

}  // namespace archive
