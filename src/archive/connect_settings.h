// What every connection of the selected section asks of the client: its TLS
// settings (tls_settings.h) and its timeouts. The pools of the connection
// set, the database lock's connection (taken from a pool) and the replica
// watch's connections all use them.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "client/connect_params.h"
#include "client/timeouts.h"
#include "client/tls.h"
#include "config/db_config.h"

namespace archive {

struct ConnectSettings {
  client::TlsSettings tls;
  client::Timeouts timeouts;
  // The password read from the section's password_file; none: the
  // section's `password`.
  std::optional<std::string> passwordFromFile{};

  // The password every login of the section sends.
  const std::string& password(const ::config::ConnectInfo& info) const {
    return passwordFromFile ? *passwordFromFile : info.Password;
  }
};

// The section's `tls:` and `timeouts:` keys, checked, and its password_file
// read; their errors are those of tlsSettingsOf, config::timeoutSettings and
// config::passwordFromFile, for a fatal stop before any connection is made.
base::Result<ConnectSettings> connectSettingsOf(const ::config::ConnectInfo& info);

// The login of one database (`dbName`, empty for none) of the section, with
// `settings`: the address is the section's host and port, as a connection
// string would write them (an IPv6 host in brackets or not).
base::Result<client::ConnectParams> connectParamsOf(const ::config::ConnectInfo& info, const std::string& dbName,
                                                    const ConnectSettings& settings);

// The client's timeouts for the configuration's.
client::Timeouts clientTimeouts(const ::config::TimeoutSettings& settings);

}  // namespace archive
