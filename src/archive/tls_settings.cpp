/*
 * Turns the section's connection info into checked TLS settings, or into an error text. The checks
 * run in a fixed order and the first failure is returned: mode missing, mode unknown, CA missing,
 * then half a certificate pair.
 */
#include "archive/tls_settings.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "archive/messages.h"
#include "base/message.h"

namespace archive {
namespace {

// Names match exactly, case included, so "Required" is rejected as a bad mode.
constexpr std::array<std::pair<std::string_view, client::TlsMode>, 5> kModes = {{
    {"disabled", client::TlsMode::Disabled},
    {"preferred", client::TlsMode::Preferred},
    {"required", client::TlsMode::Required},
    {"verify_ca", client::TlsMode::VerifyCa},
    {"verify_identity", client::TlsMode::VerifyIdentity},
}};

}  // namespace

base::Result<client::TlsSettings> tlsSettingsOf(const ::config::ConnectInfo& info) {
  client::TlsSettings tls;
  // As MySQL's own clients: TLS whenever the server offers it.
  tls.mode = client::TlsMode::Preferred;
  // Set before the first return, so that every successful result carries it.
  tls.serverPublicKey = info.ServerPublicKey;
  if (!info.Tls) return tls;
  const ::config::TlsInfo& given = *info.Tls;
  bool anyFile = !given.CaFile.empty() || !given.CertFile.empty() || !given.KeyFile.empty();
  if (given.Mode.empty()) {
    // An empty mode with no files counts as no TLS block and leaves Preferred in force. With a
    // file named, it is an error rather than a silent Preferred.
    if (!anyFile) return tls;
    return base::Error{std::string(msg::kTlsNoMode)};
  }
  auto named = std::find_if(kModes.begin(), kModes.end(), [&](const auto& m) { return m.first == given.Mode; });
  if (named == kModes.end()) {
    return base::Error{base::fill(msg::kTlsBadMode, {{"mode", given.Mode}})};
  }
  tls.mode = named->second;
  // A disabled mode keeps its files for later and uses none of them (the
  // server's public key is not a TLS file).
  if (tls.mode == client::TlsMode::Disabled) return tls;
  bool verifies = tls.mode == client::TlsMode::VerifyCa || tls.mode == client::TlsMode::VerifyIdentity;
  if (verifies && given.CaFile.empty())
    return base::Error{base::fill(msg::kTlsNoCa, {{"mode", given.Mode}})};
  // Certificate and key come as a pair: both or neither passes, in any mode that gets this far.
  if (!given.CertFile.empty() && given.KeyFile.empty())
    return base::Error{std::string(msg::kTlsNoKey)};
  if (given.CertFile.empty() && !given.KeyFile.empty())
    return base::Error{std::string(msg::kTlsNoCert)};
  tls.caFile = given.CaFile;
  tls.certFile = given.CertFile;
  tls.keyFile = given.KeyFile;
  return tls;
}

}  // namespace archive
