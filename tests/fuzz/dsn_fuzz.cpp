// libFuzzer target for the connection-string reader. Any bytes must give
// either the parts of a connection string that the client can use, or an
// "invalid DSN: " error, never a crash or a hang.
//
// Inputs starting with byte 0x01 are read as five fields separated by NUL
// bytes (user, password, host, port, database) and joined into the form the
// connection set writes. When the fields are ones the form can carry
// (password unrestricted; no NUL byte, which the reader refuses anywhere),
// the reader must give them back exactly: this is
// what lets a password hold "@", ":", "/" or anything else.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/dsn.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The parts of a successful read are ones the client accepts on their own.
void checkParsed(const client::Dsn& dsn) {
  check(dsn.net == "tcp");
  check(client::splitHostPort(dsn.addr).ok());
  check(dsn.dbName.find('/') == std::string::npos);
  for (const auto& [name, value] : dsn.options) {
    check(name == "charset" || name == "parseTime" || name == "loc" || name == "serverPublicKey");
    if (name == "serverPublicKey") check(!value.empty() && value.find('\0') == std::string::npos);
  }
}

bool noneOf(std::string_view s, std::string_view forbidden) {
  return s.find_first_of(forbidden) == std::string_view::npos;
}

bool isPort(std::string_view s) {
  if (s.empty() || s.size() > 5 || !noneOf(s, std::string_view("\0", 1))) return false;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

void roundTrip(std::string_view input) {
  std::array<std::string_view, 5> field;
  for (std::size_t i = 0; i < field.size(); ++i) {
    std::size_t end = i + 1 < field.size() ? input.find('\0') : input.size();
    if (end == std::string_view::npos) return;
    field[i] = input.substr(0, end);
    input = i + 1 < field.size() ? input.substr(end + 1) : std::string_view();
  }
  const auto [user, password, host, port, db] = field;
  const std::string text = std::string(user) + ":" + std::string(password) + "@tcp(" + std::string(host) + ":" +
                           std::string(port) + ")/" + std::string(db) + "?charset=utf8mb4&parseTime=True&loc=Local";
  base::Result<client::Dsn> dsn = client::parseDsn(text);
  if (dsn.ok()) checkParsed(dsn.value());
  else check(dsn.message().starts_with("invalid DSN: "));

  const bool carried = noneOf(user, ":@/") && !host.empty() && noneOf(host, ":@/()[]") && isPort(port) &&
                       noneOf(db, std::string_view("/%?\0", 4));
  if (!carried) return;
  check(dsn.ok());
  check(dsn->user == user && dsn->password == password && dsn->dbName == db);
  check(dsn->addr == std::string(host) + ":" + std::string(port));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<client::Dsn> dsn = client::parseDsn(text);
  if (dsn.ok()) checkParsed(dsn.value());
  else check(dsn.message().starts_with("invalid DSN: "));
  if (!text.empty() && text[0] == '\x01') roundTrip(text.substr(1));
  return 0;
}
