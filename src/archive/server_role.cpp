#include "archive/server_role.h"

#include <cctype>
#include <map>
#include <optional>

#include "archive/messages.h"
#include "base/message.h"

namespace archive {
namespace {

// Name/value rows (SHOW VARIABLES, SHOW STATUS, a two-column SELECT) as a
// map of their text values, names lowered.
class NameValues final : public client::RowReader {
 public:
  std::map<std::string, std::string> values;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (row.size() < 2) return {};
    std::string name(row[0].bytes);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    values[name] = row[1].null ? std::string() : std::string(row[1].bytes);
    return {};
  }
  std::optional<std::string> get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

base::Result<NameValues> ask(client::Conn& conn, std::string_view sql) {
  NameValues answer;
  auto asked = conn.query(sql, {}, answer);
  if (!asked.ok()) return asked.error();
  return answer;
}

bool on(const std::optional<std::string>& v) { return v && (*v == "ON" || *v == "1"); }

}  // namespace

base::Result<ServerRole> askServerRole(client::Conn& conn) {
  ServerRole role;
  // Both servers answer these; a variable a server lacks is simply absent.
  auto vars = ask(conn,
                  "SHOW GLOBAL VARIABLES WHERE Variable_name IN "
                  "('read_only', 'super_read_only', 'wsrep_on', 'group_replication_group_name')");
  if (!vars.ok()) return vars.error();
  if (on(vars->get("wsrep_on"))) {
    role.cluster = ClusterKind::Galera;
    auto status = ask(conn,
                      "SHOW GLOBAL STATUS WHERE Variable_name IN "
                      "('wsrep_local_state_comment', 'wsrep_cluster_status')");
    if (!status.ok()) return status.error();
    const std::string state = status->get("wsrep_local_state_comment").value_or("");
    const std::string component = status->get("wsrep_cluster_status").value_or("");
    if (component != "Primary")
      role.notWritable = base::fill(msg::kGaleraNotPrimary, {{"status", component}});
    else if (state != "Synced")
      role.notWritable = base::fill(msg::kGaleraNotSynced, {{"state", state}});
  } else if (vars->get("group_replication_group_name")) {
    // The plugin is loaded; the server is a member only while ONLINE (or
    // on its way there: a recovering member is one that takes no writes).
    auto member = ask(conn,
                      "SELECT MEMBER_STATE, MEMBER_ROLE FROM performance_schema.replication_group_members "
                      "WHERE MEMBER_ID = @@server_uuid");
    if (!member.ok()) return member.error();
    if (!member->values.empty()) {
      const std::string state = member->values.begin()->first;
      const std::string memberRole = member->values.begin()->second;
      if (state == "online" || state == "recovering") {
        role.cluster = ClusterKind::GroupReplication;
        if (state != "online")
          role.notWritable = base::fill(msg::kMemberNotOnline, {{"state", "RECOVERING"}});
        else if (memberRole != "PRIMARY")
          role.notWritable = base::fill(msg::kMemberNotPrimary, {{"role", memberRole}});
      }
    }
  }
  if (role.notWritable.empty()) {
    if (on(vars->get("super_read_only")))
      role.notWritable = std::string(msg::kSuperReadOnly);
    else if (on(vars->get("read_only")))
      role.notWritable = std::string(msg::kReadOnly);
  }
  return role;
}

}  // namespace archive
