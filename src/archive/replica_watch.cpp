#include "archive/replica_watch.h"

#include "archive/db_manager.h"
#include "archive/messages.h"
#include "archive/connect_settings.h"
#include "base/output.h"
#include "client/value.h"

namespace archive {
namespace {

// Column names of the status row: older servers say Master/Slave, newer
// ones Source/Replica.
bool isColumn(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Keeps the first row of a status result as text.
class StatusReader final : public client::RowReader {
 public:
  std::vector<std::string> columns;
  std::optional<std::vector<std::optional<std::string>>> row;

  base::Status onColumns(std::span<const client::ColumnMeta> meta) override {
    columns.clear();
    for (const client::ColumnMeta& m : meta) columns.push_back(m.name);
    row.reset();
    return {};
  }
  base::Status onRow(std::span<const client::ColumnValue> values) override {
    if (row) return {};  // one replication channel is what the archive watches
    row.emplace();
    for (const client::ColumnValue& v : values) {
      if (v.null) row->push_back(std::nullopt);
      else if (client::isIntegerType(v.meta->type))
        row->push_back(v.meta->isUnsigned ? std::to_string(v.u) : std::to_string(v.i));
      else row->push_back(std::string(v.bytes));
    }
    return {};
  }
};

// An address as the connection string writes it.
std::string hostForConnect(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

ReplicaState readReplicaStatus(const std::vector<std::string>& columns,
                               const std::vector<std::optional<std::string>>* row) {
  ReplicaState state;
  state.reachable = true;
  if (row == nullptr) return state;
  bool io = false, sql = false;
  for (size_t i = 0; i < columns.size() && i < row->size(); ++i) {
    const std::optional<std::string>& v = (*row)[i];
    if (isColumn(columns[i], {"Slave_IO_Running", "Replica_IO_Running"})) io = v && *v == "Yes";
    else if (isColumn(columns[i], {"Slave_SQL_Running", "Replica_SQL_Running"})) sql = v && *v == "Yes";
    else if (isColumn(columns[i], {"Seconds_Behind_Master", "Seconds_Behind_Source"}) && v && !v->empty())
      state.lag = std::stoll(*v);
  }
  state.replicating = io && sql;
  return state;
}

ReplicaWatch::ReplicaWatch(const std::vector<config::ReplicaAddress>& replicas, const config::ConnectInfo& login,
                           int maxLagSeconds, base::Clock& clock)
    : login_(login), maxLag_(maxLagSeconds), clock_(clock) {
  for (const config::ReplicaAddress& a : replicas) replicas_.push_back(Replica{a, nullptr, false});
}

ReplicaWatch::~ReplicaWatch() {
  for (Replica& r : replicas_)
    if (r.pool) r.pool->close();
}

ReplicaState ReplicaWatch::look(Replica& r) {
  ReplicaState state;
  if (!r.pool) {
    config::ConnectInfo at = login_;
    at.Host = hostForConnect(r.address.host);
    at.Port = std::to_string(r.address.port);
    // The section's TLS settings and timeouts too: the replica is asked as
    // its primary is.
    auto settings = connectSettingsOf(login_);
    if (!settings.ok()) {
      state.error = settings.message();
      return state;
    }
    auto opened = client::Pool::open(_getDbConnectUrl(at, ""), settings->tls, settings->timeouts);
    if (!opened.ok()) {
      state.error = opened.message();
      return state;
    }
    r.pool = std::move(opened.value());
  }
  StatusReader status;
  auto read = r.pool->query(r.slaveSyntax ? "SHOW SLAVE STATUS" : "SHOW REPLICA STATUS", {}, status);
  if (!read.ok() && !r.slaveSyntax && read.code() == base::Code::Server) {
    // A server older than the REPLICA words refuses them as a syntax error.
    r.slaveSyntax = true;
    read = r.pool->query("SHOW SLAVE STATUS", {}, status);
  }
  if (!read.ok()) {
    state.error = read.message();
    r.pool->close();
    r.pool.reset();
    return state;
  }
  return readReplicaStatus(status.columns, status.row ? &*status.row : nullptr);
}

std::string ReplicaWatch::lagging(const ReplicaState& state) const {
  if (!state.reachable) return "unreachable: " + state.error;
  if (!state.replicating || !state.lag) return "replication stopped";
  if (*state.lag > maxLag_) return "lag " + std::to_string(*state.lag) + " s";
  return "";
}

void ReplicaWatch::waitForReplicas(const std::string& label) {
  // The replica this wait last named: a line per wait, not per look.
  const Replica* named = nullptr;
  for (;;) {
    Replica* behind = nullptr;
    std::string why;
    for (Replica& r : replicas_) {
      why = lagging(look(r));
      if (!why.empty()) {
        behind = &r;
        break;
      }
    }
    if (behind == nullptr) return;
    if (behind != named) {
      base::printLine(msg::format(msg::kWaitingForReplica, label.c_str(), behind->address.text.c_str(), why.c_str()));
      named = behind;
    }
    clock_.sleepFor(kLookInterval);
  }
}

}  // namespace archive
