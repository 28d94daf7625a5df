// What every connection of the selected section asks of the client: its TLS
// settings (tls_settings.h) and its timeouts. The pools of the connection
// set, the database lock's connection (taken from a pool) and the replica
// watch's connections all use them.
#pragma once

#include "base/result.h"
#include "client/timeouts.h"
#include "client/tls.h"
#include "config/db_config.h"

namespace archive {

struct ConnectSettings {
  client::TlsSettings tls;
  client::Timeouts timeouts;
};

// The section's `tls:` and `timeouts:` keys, checked; their errors are those
// of tlsSettingsOf and config::timeoutSettings, for a fatal stop before any
// connection is made.
base::Result<ConnectSettings> connectSettingsOf(const ::config::ConnectInfo& info);

// The client's timeouts for the configuration's.
client::Timeouts clientTimeouts(const ::config::TimeoutSettings& settings);

}  // namespace archive
