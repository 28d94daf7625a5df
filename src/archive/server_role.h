// What a database's server is to the run: a server of its own, a MariaDB
// Galera node or an ONLINE member of a MySQL Group Replication group; and
// whether it takes writes now. Asked on the database lock's connection,
// before the lock is taken, because a cluster's lock is itself a write.
#pragma once

#include <string>

#include "base/result.h"
#include "client/pool.h"

namespace archive {

enum class ClusterKind { None, Galera, GroupReplication };

struct ServerRole {
  ClusterKind cluster = ClusterKind::None;
  // Why the server takes no writes (read_only or super_read_only on, a
  // Galera node not Synced or outside the Primary component, a group member
  // that is not PRIMARY); empty when it takes them.
  std::string notWritable;
};

// The server's role, read from its variables and status; an error with the
// server's text when it could not be asked.
base::Result<ServerRole> askServerRole(client::Conn& conn);

}  // namespace archive
