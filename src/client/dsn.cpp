/*
 * Cuts a connection string at its separators first and percent-decodes the pieces afterwards, so
 * an escaped "%26" in an option value does not split it. parseDsn gives the text before the last
 * slash to parseAddressPart and the option text to parseOptions; both fill the same Dsn, and the
 * first error ends the reading without returning a partial one. The checks of login, database name
 * and address run here and can also be called for parts that arrive separately. Errors are built
 * through invalid(), which gives them their common prefix.
 */
#include "client/dsn.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/message.h"
#include "client/messages.h"

namespace client {
namespace {

base::Error invalid(std::string_view why) { return base::Error{base::fill(msg::kInvalidDsn, {{"why", why}})}; }

base::Error invalid(std::string_view format, std::initializer_list<base::Hole> holes) {
  return invalid(base::fill(format, holes));
}

// Returns -1 for a character that is no hex digit, which keeps it apart from the valid digit 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits stand for that byte; any other "%" is an error.
base::Result<std::string> percentDecode(std::string_view in, std::string_view what) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // A digit past the end counts as invalid instead of being read, so "ab%4" is an error.
    int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return invalid(msg::kDsnBadEscape, {{"escape", in.substr(i, 3)}, {"what", what}, {"text", in}});
    }
    // For "%2F" this is 2 * 16 + 15 = 47, the slash. "%00" yields a NUL byte, which is why names
    // and values are checked after decoding.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The match is exact: "tRUE" and "yes" are refused.
bool isTrueWord(std::string_view v) {
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

// The options this client honours, each with the one value it implements.
struct KnownOption {
  std::string_view name;
  bool (*accepts)(std::string_view value);
  std::string_view expected;
};
// An option without an entry here is refused as unknown; the third field is the text the error
// shows as supported.
constexpr std::array kKnownOptions = {
    KnownOption{"charset", [](std::string_view v) { return v == "utf8mb4"; }, "utf8mb4"},
    KnownOption{"parseTime", isTrueWord, "true"},
    KnownOption{"loc", [](std::string_view v) { return v == "Local"; }, "Local"},
    KnownOption{"serverPublicKey",
                [](std::string_view v) { return !v.empty() && v.find('\0') == std::string_view::npos; },
                "a file name without NUL"},
};

base::Status checkOption(std::string_view name, std::string_view value) {
  for (const KnownOption& o : kKnownOptions) {
    if (o.name != name) continue;
    if (o.accepts(value)) return base::Status::OK();
    return invalid(msg::kDsnUnsupportedValue, {{"value", value}, {"name", name}, {"expected", o.expected}});
  }
  return invalid(msg::kDsnUnknownOption, {{"name", name}});
}

base::Status parseOptions(std::string_view text, Dsn& dsn) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or after a trailing "&", are skipped.
    if (pair.empty()) continue;
    // The first "=" splits the pair, so a value may itself hold "=". The name is not decoded and
    // must be written literally.
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return invalid(msg::kDsnOptionWithoutValue, {{"option", pair}});
    std::string name(pair.substr(0, eq));
    auto value = percentDecode(pair.substr(eq + 1), base::fill(msg::kDsnOptionValue, {{"name", name}}));
    if (!value.ok()) return value.error();
    if (auto st = checkOption(name, value.value()); !st.ok()) return st;
    // A repeated option is kept each time it occurs; nothing here merges duplicates.
    dsn.options.emplace_back(std::move(name), std::move(value.value()));
  }
  return base::Status::OK();
}

// Login and network address: everything before the last "/".
base::Status parseAddressPart(std::string_view part, Dsn& dsn) {
  std::string_view network = part;
  // "u:p@ss:1@tcp(h:3306)" gives user "u" and password "p@ss:1". Without an "@" both stay empty
  // and the whole part is the network address.
  if (size_t at = part.rfind('@'); at != std::string_view::npos) {
    std::string_view login = part.substr(0, at);
    network = part.substr(at + 1);
    size_t colon = login.find(':');
    dsn.user = std::string(login.substr(0, colon));
    if (colon != std::string_view::npos) dsn.password = std::string(login.substr(colon + 1));
    if (auto st = checkLogin(login); !st.ok()) return st;
  }
  size_t open = network.find('(');
  // This also catches an empty network address, so back() below has a character to read.
  if (open == std::string_view::npos) return invalid(msg::kDsnNotTcp);
  if (network.back() != ')') {
    // A ")" further in means the address ended early: the "/" that was taken
    // as the last one belongs to an unescaped value.
    if (network.find(')', open + 1) != std::string_view::npos) {
      return invalid(msg::kDsnUnescapedValue);
    }
    return invalid(msg::kDsnUnterminatedAddress);
  }
  dsn.net = std::string(network.substr(0, open));
  // "tcp(h:3306)" has 11 characters with the bracket at 3: 11 - 3 - 2 = 6 characters, "h:3306".
  // The closing bracket checked above keeps the subtraction from going below zero.
  dsn.addr = std::string(network.substr(open + 1, network.size() - open - 2));
  if (dsn.net != "tcp") return invalid(msg::kDsnUnsupportedNetwork, {{"net", dsn.net}});
  // The split serves as a check here; its result is dropped and addr stays as written.
  if (auto hp = splitHostPort(dsn.addr); !hp.ok()) return hp.error();
  return base::Status::OK();
}

}  // namespace

base::Status checkLogin(std::string_view login) {
  if (login.find('\0') != std::string_view::npos) return invalid(msg::kDsnNulInLogin);
  return {};
}

base::Status checkDatabaseName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return invalid(msg::kDsnSlashInName, {{"name", name}});
  // A NUL would end the name where the client library reads it.
  if (name.find('\0') != std::string_view::npos) return invalid(msg::kDsnNulInName);
  return {};
}

base::Result<Dsn> parseDsn(std::string_view text) {
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return invalid(msg::kDsnNoSlash);
  Dsn dsn;
  if (auto st = parseAddressPart(text.substr(0, slash), dsn); !st.ok()) return st.error();

  std::string_view rest = text.substr(slash + 1);
  size_t question = rest.find('?');
  // With no "?" the position is npos and substr takes the whole rest. An empty name passes.
  auto name = percentDecode(rest.substr(0, question), msg::kDsnDatabaseName);
  if (!name.ok()) return name.error();
  if (auto st = checkDatabaseName(name.value()); !st.ok()) return st.error();
  dsn.dbName = std::move(name.value());
  if (question != std::string_view::npos) {
    if (auto st = parseOptions(rest.substr(question + 1), dsn); !st.ok()) return st.error();
  }
  return dsn;
}

base::Result<HostPort> splitHostPort(std::string_view addr) {
  HostPort hp;
  std::string_view portText;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return invalid(msg::kDsnMissingBracket, {{"addr", addr}});
    // The port is required after the bracket too: "[::1]" alone is an error, while "[::1]:3306"
    // gives host "::1" and port 3306.
    if (close + 1 >= addr.size() || addr[close + 1] != ':') {
      return invalid(msg::kDsnMissingPort, {{"addr", addr}});
    }
    hp.host = std::string(addr.substr(1, close - 1));
    portText = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return invalid(msg::kDsnMissingPort, {{"addr", addr}});
    hp.host = std::string(addr.substr(0, colon));
    // Splitting "h:3306:3306" at the last colon leaves "h:3306", with one colon. "::1:3306" leaves
    // "::1", with two, and gets the bracket error below.
    if (std::count(hp.host.begin(), hp.host.end(), ':') == 1) {
      // An address of its own (IPv6 needs two colons at least): a host
      // that was written with its port.
      return invalid(msg::kDsnHostWithPort, {{"host", hp.host}});
    }
    if (hp.host.find(':') != std::string::npos) {
      return invalid(msg::kDsnUnbracketedV6, {{"addr", addr}});
    }
    portText = addr.substr(colon + 1);
  }
  if (hp.host.find('\0') != std::string::npos) return invalid(msg::kDsnNulInHost);
  if (hp.host.empty()) return invalid(msg::kDsnMissingHost, {{"addr", addr}});
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first non-digit, so comparing end refuses "33x"; ec reports a number
  // too large for unsigned, and the range test refuses 0 and 65536.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
      port > 65535) {
    return invalid(msg::kDsnInvalidPort, {{"port", portText}, {"addr", addr}});
  }
  hp.port = port;
  return hp;
}

}  // namespace client
