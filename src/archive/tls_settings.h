// The TLS settings of the selected section, checked: what every connection
// of the start-up probe and of each run asks of the server.
#pragma once

#include "base/result.h"
#include "client/tls.h"
#include "config/db_config.h"

namespace archive {

// Preferred (TLS whenever the server offers it) when the section has no
// `tls:` (or an empty one); the section's `server_public_key` rides along in
// every mode. Errors, for a fatal stop before any connection is made:
//   msg::kTlsBadMode  a mode other than disabled, preferred, required,
//                     verify_ca or verify_identity;
//   msg::kTlsNoMode   files given but no mode;
//   msg::kTlsNoCa     verify_ca or verify_identity without ca_file;
//   msg::kTlsNoKey    cert_file without key_file;
//   msg::kTlsNoCert   key_file without cert_file.
// Files are named by their keys only; whether they can be read is checked
// at each connection (client::applyTls).
base::Result<client::TlsSettings> tlsSettingsOf(const ::config::ConnectInfo& info);

}  // namespace archive
