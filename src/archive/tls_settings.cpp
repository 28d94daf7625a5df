#include "archive/tls_settings.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace archive {
namespace {

constexpr std::array<std::pair<std::string_view, client::TlsMode>, 4> kModes = {{
    {"disabled", client::TlsMode::Disabled},
    {"required", client::TlsMode::Required},
    {"verify_ca", client::TlsMode::VerifyCa},
    {"verify_identity", client::TlsMode::VerifyIdentity},
}};

}  // namespace

base::Result<client::TlsSettings> tlsSettingsOf(const ::config::ConnectInfo& info) {
  client::TlsSettings tls;
  tls.serverPublicKey = info.ServerPublicKey;
  if (!info.Tls) return tls;
  const ::config::TlsInfo& given = *info.Tls;
  bool anyFile = !given.CaFile.empty() || !given.CertFile.empty() || !given.KeyFile.empty();
  if (given.Mode.empty()) {
    if (!anyFile) return tls;
    return base::Error{"config.Tls.Mode is empty: tls names files but no mode "
                       "(disabled, required, verify_ca or verify_identity)"};
  }
  auto named = std::find_if(kModes.begin(), kModes.end(), [&](const auto& m) { return m.first == given.Mode; });
  if (named == kModes.end()) {
    return base::Error{"config.Tls.Mode is not valid: \"" + given.Mode +
                       "\" is none of disabled, required, verify_ca, verify_identity"};
  }
  tls.mode = named->second;
  // A disabled mode keeps its files for later and uses none of them (the
  // server's public key is not a TLS file).
  if (tls.mode == client::TlsMode::Disabled) return tls;
  bool verifies = tls.mode == client::TlsMode::VerifyCa || tls.mode == client::TlsMode::VerifyIdentity;
  if (verifies && given.CaFile.empty())
    return base::Error{"config.Tls.CaFile is empty: tls mode " + given.Mode + " needs ca_file"};
  if (!given.CertFile.empty() && given.KeyFile.empty())
    return base::Error{"config.Tls.KeyFile is empty: tls cert_file needs key_file"};
  if (given.CertFile.empty() && !given.KeyFile.empty())
    return base::Error{"config.Tls.CertFile is empty: tls key_file needs cert_file"};
  tls.caFile = given.CaFile;
  tls.certFile = given.CertFile;
  tls.keyFile = given.KeyFile;
  return tls;
}

}  // namespace archive
