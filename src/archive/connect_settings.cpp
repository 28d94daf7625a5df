#include "archive/connect_settings.h"

#include "archive/tls_settings.h"

namespace archive {

client::Timeouts clientTimeouts(const ::config::TimeoutSettings& settings) {
  using std::chrono::seconds;
  return client::Timeouts{seconds(settings.connect), seconds(settings.read), seconds(settings.write)};
}

base::Result<ConnectSettings> connectSettingsOf(const ::config::ConnectInfo& info) {
  auto tls = tlsSettingsOf(info);
  if (!tls.ok()) return tls.error();
  auto timeouts = ::config::timeoutSettings(info);
  if (!timeouts.ok()) return timeouts.error();
  return ConnectSettings{std::move(tls.value()), clientTimeouts(timeouts.value())};
}

}  // namespace archive
