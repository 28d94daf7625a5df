/*
 * Turns a configuration section into what the client needs to log in, in two stages:
 * connectSettingsOf checks the section's keys and reads its password file, then connectParamsOf
 * joins that result with a database name. Both stop at the first error and return it.
 */
#include "archive/connect_settings.h"

#include "archive/tls_settings.h"
#include "client/dsn.h"
#include "config/password_file.h"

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
  // Comes last, so bad TLS or timeout keys are reported before the password file is read.
  auto password = ::config::passwordFromFile(info);
  if (!password.ok()) return password.error();
  return ConnectSettings{std::move(tls.value()), clientTimeouts(timeouts.value()), std::move(password.value())};
}

base::Result<client::ConnectParams> connectParamsOf(const ::config::ConnectInfo& info, const std::string& dbName,
                                                    const ConnectSettings& settings) {
  // Checked as a connection string of them would be, in the same order.
  const std::string& password = settings.password(info);
  // Joined into one text, so a single call checks both name and password.
  if (auto st = client::checkLogin(info.Name + password); !st.ok()) return st.error();
  if (auto st = client::checkDatabaseName(dbName); !st.ok()) return st.error();
  // Host "db1" and port "3306" become "db1:3306" and are split again, so the client's own parser
  // decides which addresses are valid.
  auto address = client::splitHostPort(info.Host + ":" + info.Port);
  if (!address.ok()) return address.error();
  return client::ConnectParams{address->host, address->port, info.Name, password, dbName,
                               settings.tls,  settings.timeouts};
}

}  // namespace archive
