#include "archive/server_role.h"

#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "archive/messages.h"
#include "base/message.h"

namespace archive {
namespace {

// Every value of every row, as text ("" for NULL).
class TextRows final : public client::RowReader {
 public:
  std::vector<std::vector<std::string>> rows;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    std::vector<std::string>& out = rows.emplace_back();
    for (const client::ColumnValue& v : row) out.emplace_back(v.null ? std::string_view() : v.bytes);
    return {};
  }
};

base::Result<TextRows> ask(client::Conn& conn, std::string_view sql) {
  TextRows answer;
  auto asked = conn.query(sql, {}, answer);
  if (!asked.ok()) return asked.error();
  return answer;
}

// SHOW VARIABLES and SHOW STATUS rows by their names, lowered: a server
// names them in either case.
std::map<std::string, std::string> byName(const TextRows& answer) {
  std::map<std::string, std::string> values;
  for (const auto& row : answer.rows) {
    if (row.size() < 2) continue;
    std::string name = row[0];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    values[name] = row[1];
  }
  return values;
}

std::optional<std::string> get(const std::map<std::string, std::string>& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool on(const std::optional<std::string>& v) { return v && (*v == "ON" || *v == "1"); }

}  // namespace

base::Result<ServerRole> askServerRole(client::Conn& conn) {
  ServerRole role;
  // Both servers answer these; a variable a server lacks is simply absent.
  auto asked = ask(conn,
                   "SHOW GLOBAL VARIABLES WHERE Variable_name IN "
                   "('read_only', 'super_read_only', 'wsrep_on', 'group_replication_group_name')");
  if (!asked.ok()) return asked.error();
  const auto vars = byName(asked.value());
  if (on(get(vars, "wsrep_on"))) {
    role.cluster = ClusterKind::Galera;
    auto status = ask(conn,
                      "SHOW GLOBAL STATUS WHERE Variable_name IN "
                      "('wsrep_local_state_comment', 'wsrep_cluster_status')");
    if (!status.ok()) return status.error();
    const auto values = byName(status.value());
    const std::string state = get(values, "wsrep_local_state_comment").value_or("");
    const std::string component = get(values, "wsrep_cluster_status").value_or("");
    if (component != "Primary")
      role.notWritable = base::fill(msg::kGaleraNotPrimary, {{"status", component}});
    else if (state != "Synced")
      role.notWritable = base::fill(msg::kGaleraNotSynced, {{"state", state}});
  } else if (get(vars, "group_replication_group_name")) {
    // The plugin is loaded; the server is a member while ONLINE, or on its
    // way there (a recovering member, which takes no writes).
    auto member = ask(conn,
                      "SELECT MEMBER_STATE, MEMBER_ROLE FROM performance_schema.replication_group_members "
                      "WHERE MEMBER_ID = @@server_uuid");
    if (!member.ok()) return member.error();
    if (!member->rows.empty() && member->rows[0].size() == 2) {
      const std::string& state = member->rows[0][0];
      const std::string& memberRole = member->rows[0][1];
      if (state == "ONLINE" || state == "RECOVERING") {
        role.cluster = ClusterKind::GroupReplication;
        if (state != "ONLINE")
          role.notWritable = base::fill(msg::kMemberNotOnline, {{"state", state}});
        else if (memberRole != "PRIMARY")
          role.notWritable = base::fill(msg::kMemberNotPrimary, {{"role", memberRole}});
      }
    }
  }
  // A group's secondary is named as such (its super_read_only follows from
  // that); on a Galera node the setting comes before the node's state,
  // which read_only desyncs for a moment while it is being set.
  if (role.cluster == ClusterKind::GroupReplication && !role.notWritable.empty()) return role;
  if (on(get(vars, "super_read_only")))
    role.notWritable = std::string(msg::kSuperReadOnly);
  else if (on(get(vars, "read_only")))
    role.notWritable = std::string(msg::kReadOnly);
  return role;
}

}  // namespace archive
