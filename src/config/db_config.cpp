#include "config/db_config.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/file_descriptor.h"
#include "base/message.h"
#include "config/messages.h"

namespace config {

namespace {

// ---------------------------------------------------------------------------
// Message pieces: keys quoted as Go's %#v quotes a string, and the short
// form of a misplaced value, so that messages keep their established form.

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The code point at the front of `s` and its length, or length 0 when the
// bytes are not well-formed UTF-8 (overlong forms and surrogates included).
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (width == 0 || lead > 0xF4 || s.size() < width) return {0, 0};
  char32_t rune = lead & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < kLeast[width] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {0, 0};
  return {rune, width};
}

// Close to Go's strconv.IsPrint: control, format, separator and private-use
// characters are not printable. Unassigned code points count as printable.
bool printable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  static constexpr std::array<std::pair<char32_t, char32_t>, 14> kNotPrintable = {{
      {0x80, 0xA0}, {0xAD, 0xAD}, {0x61C, 0x61C}, {0x1680, 0x1680}, {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},
      {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},
      {0xE0000, 0x10FFFF},
  }};
  for (auto [first, last] : kNotPrintable) {
    if (r >= first && r <= last) return false;
  }
  return true;
}

// `s` as Go's %#v prints a string: in double quotes, with Go's escapes.
std::string goQuoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto [rune, width] = decodeUtf8(s.substr(i));
    if (width == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(rune)) {
          out += s.substr(i, width);
        } else if (rune < 0x80) {
          appendHex(out, "\\x", rune, 2);
        } else if (rune < 0x10000) {
          appendHex(out, "\\u", rune, 4);
        } else {
          appendHex(out, "\\U", rune, 8);
        }
    }
    i += width;
  }
  out += '"';
  return out;
}

// A scalar in a wrong-kind message: long values are cut to 7 bytes.
std::string shortValue(std::string_view value) {
  if (value.size() > 10) return base::fill(msg::kCutValue, {{"start", value.substr(0, 7)}});
  return std::string(value);
}

// ---------------------------------------------------------------------------
// The tag a plain scalar resolves to under the YAML core schema, with the
// YAML 1.1 forms that readers still accept (0777 octals, underscores in
// numbers, short date fields in timestamps). Only used to name the kind of a
// misplaced value.

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one or two digits at `s[*i]`.
bool readNumber(std::string_view s, std::size_t* i, int* value) {
  if (*i >= s.size() || !isDigit(s[*i])) return false;
  *value = s[(*i)++] - '0';
  if (*i < s.size() && isDigit(s[*i])) *value = *value * 10 + (s[(*i)++] - '0');
  return true;
}

bool readExactly2(std::string_view s, std::size_t* i, int* value) {
  if (*i + 2 > s.size() || !isDigit(s[*i]) || !isDigit(s[*i + 1])) return false;
  *value = (s[*i] - '0') * 10 + (s[*i + 1] - '0');
  *i += 2;
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-M-D, optionally followed by "T" or "t" and H:M:S[.fraction] with "Z"
// or ±hh:mm, or by a blank and H:M:S[.fraction] without a zone.
bool isTimestamp(std::string_view s) {
  if (s.size() < 5 || !std::all_of(s.begin(), s.begin() + 4, isDigit) || s[4] != '-') return false;
  int year = std::atoi(std::string(s.substr(0, 4)).c_str());
  std::size_t i = 5;
  int month = 0, day = 0;
  if (!readNumber(s, &i, &month) || i >= s.size() || s[i++] != '-' || !readNumber(s, &i, &day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  if (i == s.size()) return true;
  char separator = s[i++];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  int hour = 0, minute = 0, second = 0;
  if (!readNumber(s, &i, &hour) || i >= s.size() || s[i++] != ':' || !readNumber(s, &i, &minute) ||
      i >= s.size() || s[i++] != ':' || !readNumber(s, &i, &second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1])) {
    for (++i; i < s.size() && isDigit(s[i]);) ++i;
  }
  if (separator == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  int zoneHour = 0, zoneMinute = 0;
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  ++i;
  if (!readExactly2(s, &i, &zoneHour) || i >= s.size() || s[i++] != ':' || !readExactly2(s, &i, &zoneMinute)) {
    return false;
  }
  return i == s.size() && zoneHour <= 24 && zoneMinute <= 60;
}

// An integer with optional sign and 0x/0o/0b/0 prefix that fits 64 bits
// (signed, or unsigned without a sign).
bool isInteger(std::string_view s) {
  char sign = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0];
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    s.remove_prefix(base == 8 && p != 'o' ? 1 : 2);
  }
  if (s.empty()) return false;
  unsigned __int128 value = 0;
  for (char c : s) {
    char lower = static_cast<char>(c | 0x20);
    int digit = isDigit(c) ? c - '0' : (lower >= 'a' && lower <= 'f') ? lower - 'a' + 10 : 99;
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > ~std::uint64_t{0}) return false;
  }
  constexpr unsigned __int128 kMaxSigned = std::uint64_t{1} << 63;
  if (sign == '-') return value <= kMaxSigned;
  if (sign == '+') return value < kMaxSigned;
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? and within range.
bool isDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t from = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  if (i != s.size()) return false;
  // Read with "." as the decimal point whatever the process's locale; the
  // handle is made once and kept for the life of the process.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (cLocale == nullptr) return true;
  std::string text(s);
  errno = 0;
  double value = strtod_l(text.c_str(), nullptr, cLocale);
  return !(errno == ERANGE && std::isinf(value));
}

std::string_view plainScalarTag(std::string_view s) {
  static const std::unordered_map<std::string_view, std::string_view> kWords = {
      {"", "!!null"},       {"~", "!!null"},      {"null", "!!null"},   {"Null", "!!null"},
      {"NULL", "!!null"},   {"true", "!!bool"},   {"True", "!!bool"},   {"TRUE", "!!bool"},
      {"false", "!!bool"},  {"False", "!!bool"},  {"FALSE", "!!bool"},  {".nan", "!!float"},
      {".NaN", "!!float"},  {".NAN", "!!float"},  {".inf", "!!float"},  {".Inf", "!!float"},
      {".INF", "!!float"},  {"+.inf", "!!float"}, {"+.Inf", "!!float"}, {"+.INF", "!!float"},
      {"-.inf", "!!float"}, {"-.Inf", "!!float"}, {"-.INF", "!!float"}, {"-0", "!!float"},
      {"-0.0", "!!float"},
  };
  if (auto word = kWords.find(s); word != kWords.end()) return word->second;
  if (s[0] == '.') return isDecimalFloat(s) ? "!!float" : "!!str";
  if (!isDigit(s[0]) && s[0] != '+' && s[0] != '-') return "!!str";
  if (isTimestamp(s)) return "!!timestamp";
  std::string plain;
  for (char c : s) {
    if (c != '_') plain += c;
  }
  if (isInteger(plain)) return "!!int";
  if (isDecimalFloat(plain)) return "!!float";
  return "!!str";
}

// ---------------------------------------------------------------------------
// Nodes as the decoder sees them.

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool isNull(const YAML::Node& node) {
  if (node.IsNull()) return true;
  return node.IsScalar() && (node.Tag() == std::string(kCoreTagPrefix) + "null" ||
                             (node.Tag() == "?" && plainScalarTag(node.Scalar()) == "!!null"));
}

// "!!str", "!!int", ..., "!!seq", "!!map", or an explicit tag as written.
std::string shortTag(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  if (tag.empty() || tag == "?" || tag == "!") {
    if (node.IsSequence()) return "!!seq";
    if (node.IsMap()) return "!!map";
    if (node.IsNull()) return "!!null";
    return tag == "?" ? std::string(plainScalarTag(node.Scalar())) : "!!str";
  }
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + tag.substr(kCoreTagPrefix.size());
  return tag;
}

int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// One key of our own mappings and the field it fills: a text, or a list
// of texts. A key is known when it is in its mapping's list; a later key
// is one more line there.
template <class Info>
struct Field {
  std::string_view key;
  std::string Info::*text = nullptr;
  std::vector<std::string> Info::*list = nullptr;
  std::optional<TablesInfo> Info::*tables = nullptr;
};

constexpr std::array<Field<TlsInfo>, 4> kTlsFields = {{
    {"mode", &TlsInfo::Mode},
    {"ca_file", &TlsInfo::CaFile},
    {"cert_file", &TlsInfo::CertFile},
    {"key_file", &TlsInfo::KeyFile},
}};

constexpr std::array<Field<ArchiveInfo>, 10> kArchiveFields = {{
    {"mode", &ArchiveInfo::Mode},
    {"chunk_rows", &ArchiveInfo::ChunkRows},
    {"replicas", nullptr, &ArchiveInfo::Replicas},
    {"max_replica_lag", &ArchiveInfo::MaxReplicaLag},
    {"max_replica_wait", &ArchiveInfo::MaxReplicaWait},
    {"workers", &ArchiveInfo::Workers},
    {"databases", &ArchiveInfo::Databases},
    {"max_threads_running", &ArchiveInfo::MaxThreadsRunning},
    {"max_cluster_queue", &ArchiveInfo::MaxClusterQueue},
    {"tables", nullptr, nullptr, &ArchiveInfo::Tables},
}};

constexpr std::array<Field<TableInfo>, 5> kTableFields = {{
    {"name", &TableInfo::Name},
    {"time_column", &TableInfo::TimeColumn},
    {"time_unit", &TableInfo::TimeUnit},
    {"keep_days", &TableInfo::KeepDays},
    {"copy_table", &TableInfo::CopyTable},
}};

constexpr std::array<Field<TimeoutsInfo>, 3> kTimeoutsFields = {{
    {"connect", &TimeoutsInfo::Connect},
    {"read", &TimeoutsInfo::Read},
    {"write", &TimeoutsInfo::Write},
}};

// Reads the Config tree, collecting every problem on the way.
class Decoder {
 public:
  explicit Decoder(std::string_view source) : source_(source) {}

  const std::vector<std::string>& problems() const { return problems_; }
  // The values holding a NUL byte, by their place ("dev.dbs[1]").
  const std::vector<std::string>& nulValues() const { return nulValues_; }
  // The error for the first unknown key of our own mappings, or "".
  const std::string& unknownKey() const { return unknownKey_; }

  Config file(const YAML::Node& node) {
    Config cfg;
    if (!expectMapping(node, "db.Config")) return cfg;
    for (const auto& entry : node) {
      where_ = msg::kPlaceOfTopKey;
      std::string key = text(entry.first);
      where_ = key;
      if (key == "env") {
        cfg.Env = text(entry.second);
      } else if (key == "dev") {
        cfg.Dev = section(entry.second);
      } else if (key == "prod") {
        cfg.Prod = section(entry.second);
      }
    }
    return cfg;
  }

 private:
  // The keys of a section and what each fills, in the order the warning
  // for an unknown key lists them: a new key is one more line here.
  using SectionRead = void (*)(Decoder&, const YAML::Node&, ConnectInfo&);
  struct SectionKey {
    std::string_view key;
    SectionRead read;
  };
  static const std::vector<SectionKey>& sectionKeys() {
    static const std::vector<SectionKey> keys = {
        {"host", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Host = d.text(v); }},
        {"port", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Port = d.text(v); }},
        {"name", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Name = d.text(v); }},
        {"password", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Password = d.text(v); }},
        {"password_file", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.PasswordFile = d.text(v); }},
        {"dbs", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Dbs = d.list(v); }},
        {"tls", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Tls = d.tls(v); }},
        {"server_public_key", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.ServerPublicKey = d.text(v); }},
        {"timeouts", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Timeouts = d.timeouts(v); }},
        {"archive", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.Archive = d.archive(v); }},
        {"metrics_file", [](Decoder& d, const YAML::Node& v, ConnectInfo& i) { i.MetricsFile = d.text(v); }},
    };
    return keys;
  }

  static std::string sectionKeyList() {
    std::string known;
    for (const SectionKey& k : sectionKeys()) known.append(known.empty() ? "" : ", ").append(k.key);
    return known;
  }

  std::optional<ConnectInfo> section(const YAML::Node& node) {
    if (!expectMapping(node, "db.ConnectInfo")) return std::nullopt;
    ConnectInfo info;
    const std::string section = where_;
    for (const auto& entry : node) {
      where_ = base::fill(msg::kPlaceOfSectionKey, {{"section", section}});
      std::string key = text(entry.first);
      where_ = base::fill(msg::kPlaceOfValue, {{"mapping", section}, {"key", key}});
      const auto& keys = sectionKeys();
      auto known = std::find_if(keys.begin(), keys.end(), [&](const SectionKey& k) { return k.key == key; });
      if (known != keys.end()) {
        known->read(*this, entry.second, info);
        continue;
      }
      // Named, not refused: a file written for another version keeps working.
      const std::string place = base::fill(msg::kPlaceOfValue, {{"mapping", section}, {"key", printableKey(key)}});
      info.Ignored.warnings.push_back(
          base::fill(msg::kUnknownSectionKey, {{"place", place}, {"known", sectionKeyList()}}));
    }
    return info;
  }

  // A key as a line can show it: as written when it is printable, else
  // quoted with its escapes.
  static std::string printableKey(const std::string& key) {
    std::string quoted = goQuoted(key);
    return quoted.substr(1, quoted.size() - 2) == key ? key : quoted;
  }

  std::optional<TlsInfo> tls(const YAML::Node& node) { return ownMapping(node, "db.TlsInfo", kTlsFields); }
  std::optional<ArchiveInfo> archive(const YAML::Node& node) {
    return ownMapping(node, "db.ArchiveInfo", kArchiveFields);
  }
  std::optional<TimeoutsInfo> timeouts(const YAML::Node& node) {
    return ownMapping(node, "db.TimeoutsInfo", kTimeoutsFields);
  }

  // Reads a mapping of our own: every key must be one of `fields`.
  template <class Info, std::size_t N>
  std::optional<Info> ownMapping(const YAML::Node& node, std::string_view into,
                                 const std::array<Field<Info>, N>& fields) {
    if (!expectMapping(node, into)) return std::nullopt;
    Info info;
    const std::string mapping = where_;
    for (const auto& entry : node) {
      where_ = base::fill(msg::kPlaceOfSectionKey, {{"section", mapping}});
      std::string key = text(entry.first);
      where_ = base::fill(msg::kPlaceOfValue, {{"mapping", mapping}, {"key", key}});
      auto field = std::find_if(fields.begin(), fields.end(), [&](const Field<Info>& f) { return f.key == key; });
      if (field == fields.end()) {
        if (unknownKey_.empty())
          unknownKey_ = base::fill(msg::kUnknownKey, {{"place", where_}, {"known", keyList(fields)}});
        continue;
      }
      if (field->text != nullptr) info.*(field->text) = text(entry.second);
      if (field->list != nullptr) info.*(field->list) = list(entry.second);
      if (field->tables != nullptr) info.*(field->tables) = tables(entry.second);
    }
    return info;
  }

  // The `tables:` list: each entry a mapping of our own. A null entry (a
  // stray "-") stays as an entry without a name, which the settings refuse,
  // so that every entry keeps the index it has in the file.
  std::optional<TablesInfo> tables(const YAML::Node& node) {
    if (isNull(node)) return std::nullopt;
    if (!node.IsSequence()) {
      wrongKind(node, "[]db.TableInfo");
      return std::nullopt;
    }
    TablesInfo info{where_, {}};
    size_t index = 0;
    for (const auto& entry : node) {
      where_ = base::fill(msg::kPlaceOfItem, {{"list", info.Place}, {"index", std::to_string(index++)}});
      info.Entries.push_back(ownMapping(entry, "db.TableInfo", kTableFields).value_or(TableInfo{}));
    }
    return info;
  }

  template <class Info, std::size_t N>
  static std::string keyList(const std::array<Field<Info>, N>& fields) {
    std::string known;
    for (const Field<Info>& f : fields) known.append(known.empty() ? "" : ", ").append(f.key);
    return known;
  }

  std::vector<std::string> list(const YAML::Node& node) {
    std::vector<std::string> names;
    if (isNull(node)) return names;
    if (!node.IsSequence()) {
      wrongKind(node, "[]string");
      return names;
    }
    const std::string list = where_;
    size_t index = 0;
    for (const auto& entry : node) {
      where_ = base::fill(msg::kPlaceOfItem, {{"list", list}, {"index", std::to_string(index++)}});
      if (isNull(entry)) continue;
      names.push_back(text(entry));
      // Earlier versions decoded a database name's %00 into a NUL byte, and
      // so another database; such a name stays refused rather than meaning
      // one thing to them and another to this version.
      if (names.back().find("%00") != std::string::npos) nulValues_.push_back(where_);
    }
    return names;
  }

  std::string text(const YAML::Node& node) {
    if (isNull(node)) return "";
    if (node.IsScalar()) {
      // A NUL would cut the value where it is handed to the client library:
      // a shorter password, another database, another host.
      if (node.Scalar().find('\0') != std::string::npos) nulValues_.push_back(where_);
      return node.Scalar();
    }
    wrongKind(node, "string");
    return "";
  }

  // True when `node` is a mapping to read: not null, of the right kind and
  // without repeated keys.
  bool expectMapping(const YAML::Node& node, std::string_view into) {
    if (isNull(node)) return false;
    if (!node.IsMap()) {
      wrongKind(node, into);
      return false;
    }
    return keysUnique(node);
  }

  bool keysUnique(const YAML::Node& map) {
    std::unordered_map<std::string, int> firstLine;
    bool unique = true;
    for (const auto& entry : map) {
      std::string identity = keyIdentity(entry.first);
      auto [first, inserted] = firstLine.emplace(identity, lineOf(entry.first));
      if (inserted) continue;
      problems_.push_back(base::fill(msg::kRepeatedKey, {{"line", std::to_string(lineOf(entry.first))},
                                                         {"key", goQuoted(std::string_view(identity).substr(1))},
                                                         {"first", std::to_string(first->second)}}));
      unique = false;
    }
    return unique;
  }

  // Keys are the same when of the same kind with the same text; collections
  // have no text, so all sequence keys are alike, and all mapping keys.
  std::string keyIdentity(const YAML::Node& key) const {
    if (key.IsSequence()) return "q";
    if (key.IsMap()) return "m";
    if (key.IsNull()) return "s" + nullSpelling(key);
    return "s" + key.Scalar();
  }

  // The reader drops how a null was written ("~" or "null"), yet two keys
  // differ by it; take it back from the source at the node's position.
  std::string nullSpelling(const YAML::Node& node) const {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t skip = source_.starts_with(kBom) ? kBom.size() : 0;
    int pos = node.Mark().pos;
    if (pos < 0 || skip + static_cast<std::size_t>(pos) >= source_.size()) return "";
    std::string_view rest = source_.substr(skip + static_cast<std::size_t>(pos));
    for (std::string_view spelling : {"NULL", "Null", "null", "~"}) {
      if (rest.starts_with(spelling)) return std::string(spelling);
    }
    return "";
  }

  void wrongKind(const YAML::Node& node, std::string_view into) {
    const std::string tag = shortTag(node);
    const std::string line = std::to_string(lineOf(node));
    if (tag == "!!seq" || tag == "!!map") {
      problems_.push_back(base::fill(msg::kWrongKindCollection, {{"line", line}, {"tag", tag}, {"into", into}}));
      return;
    }
    const std::string value = shortValue(node.IsScalar() ? node.Scalar() : "");
    problems_.push_back(
        base::fill(msg::kWrongKindValue, {{"line", line}, {"tag", tag}, {"value", value}, {"into", into}}));
  }

  std::string_view source_;
  std::vector<std::string> problems_;
  std::vector<std::string> nulValues_;
  std::string unknownKey_;
  std::string where_;  // the place of the value being read
};

// ---------------------------------------------------------------------------
// Errors of the whole decode.

// The reader's wording, except for the two problems met most often, which
// keep the wording that libyaml-based readers use.
std::string problemText(const std::string& readerMessage) {
  if (readerMessage == YAML::ErrorMsg::MAP_VALUE) return std::string(msg::kMapValueHere);
  if (readerMessage == YAML::ErrorMsg::UNKNOWN_TOKEN) return std::string(msg::kUnknownToken);
  return readerMessage;
}

base::Error syntaxError(const YAML::Mark& mark, const std::string& problem) {
  if (mark.line >= 1) return {base::fill(msg::kSyntaxOnLine, {{"line", std::to_string(mark.line + 1)}, {"problem", problem}})};
  return {base::fill(msg::kSyntax, {{"problem", problem}})};
}

base::Error unmarshalErrors(const std::vector<std::string>& problems) {
  std::string text(msg::kUnmarshalErrors);
  for (const std::string& problem : problems) text += base::fill(msg::kUnmarshalProblem, {{"problem", problem}});
  return {text};
}

// ---------------------------------------------------------------------------
// Reading the file.

using base::FileDescriptor;

// "open PATH: no such file or directory": the system's text with its first
// letter in lower case, the established form of these messages.
base::Error pathError(const char* operation, const std::string& path, int err) {
  std::string cause = std::system_category().message(err);
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  return {base::fill(msg::kPathError, {{"operation", operation}, {"path", path}, {"cause", cause}})};
}

// Far above any real configuration; keeps a never-ending file (a link to
// /dev/zero) from filling memory.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

base::Result<std::string> readWhole(const std::string& path) {
  if (path.find('\0') != std::string::npos) return pathError("open", path, EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  FileDescriptor file(fd);
  std::string content;
  std::array<char, 65536> buffer;
  for (;;) {
    // One byte past the cap is enough to know the file is too large.
    const std::size_t room = kMaxConfigBytes + 1 - content.size();
    ssize_t n = ::read(file.get(), buffer.data(), std::min(buffer.size(), room));
    if (n > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(n));
      if (content.size() > kMaxConfigBytes) {
        return base::Error{base::fill(msg::kFileTooLarge, {{"path", path}, {"max", std::to_string(kMaxConfigBytes)}})};
      }
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return pathError("read", path, errno);
    }
  }
}

}  // namespace

base::Result<Config> decodeConfig(std::string_view yamlText) {
  try {
    YAML::Node root = YAML::Load(std::string(yamlText));
    Decoder decoder(yamlText);
    Config cfg = decoder.file(root);
    if (!decoder.nulValues().empty()) {
      return base::Error{base::fill(msg::kNulByte, {{"place", decoder.nulValues().front()}})};
    }
    if (!decoder.problems().empty()) return unmarshalErrors(decoder.problems());
    if (!decoder.unknownKey().empty()) return base::Error{decoder.unknownKey()};
    return cfg;
  } catch (const YAML::DeepRecursion& e) {
    return syntaxError(e.mark, std::string(msg::kNestedTooDeeply));
  } catch (const YAML::ParserException& e) {
    return syntaxError(e.mark, problemText(e.msg));
  } catch (const std::exception& e) {
    return base::Error{base::fill(msg::kSyntax, {{"problem", e.what()}})};
  } catch (...) {
    return base::Error{base::fill(msg::kSyntax, {{"problem", msg::kReaderFailed}})};
  }
}

base::Result<Config> readConfigFile(const std::string& path) {
  base::Result<std::string> content = readWhole(path);
  if (!content.ok()) return content.error();
  return decodeConfig(content.value());
}

namespace {

// Whether `text` ends with the decimal digits of `n`: the wanted texts
// state the bounds in words and must keep stating the ones checked here.
constexpr bool endsWithNumber(std::string_view text, int n) {
  do {
    if (text.empty() || text.back() != static_cast<char>('0' + n % 10)) return false;
    text.remove_suffix(1);
    n /= 10;
  } while (n != 0);
  return text.empty() || text.back() < '0' || text.back() > '9';
}
static_assert(endsWithNumber(msg::kWantedChunkRows, kMaxChunkRows));
static_assert(endsWithNumber(msg::kWantedWorkers, kMaxWorkers));
static_assert(endsWithNumber(msg::kWantedDatabases, kMaxDatabases));
static_assert(endsWithNumber(msg::kWantedTimeout, kMaxTimeoutSeconds));

base::Error invalidValue(std::string_view key, std::string_view written, std::string_view wanted) {
  return base::Error{base::fill(msg::kNotValid, {{"key", key}, {"written", goQuoted(written)}, {"wanted", wanted}})};
}

base::Error invalidArchiveValue(std::string_view key, std::string_view written, std::string_view wanted) {
  return invalidValue(base::fill(msg::kArchiveSetting, {{"field", key}}), written, wanted);
}

// A decimal number of at most 9 digits, without sign or blanks.
std::optional<int> wholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  return std::atoi(std::string(text).c_str());
}

// host:port, or [v6 address]:port; the port from 1 to 65535.
std::optional<ReplicaAddress> replicaAddress(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string::npos) {
    return std::nullopt;
  }
  if (host.find_first_of(" \t/@?") != std::string::npos) return std::nullopt;
  const std::string_view port = std::string_view(text).substr(colon + 1);
  const std::optional<int> number = port.size() <= 5 ? wholeNumber(port) : std::nullopt;
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  return ReplicaAddress{host, static_cast<unsigned>(*number), text};
}

static_assert(endsWithNumber(msg::kWantedKeepDays, kMaxKeepDays));

// The names of a `tables:` entry go into statements: only plain names, which
// need no quoting to mean one table or column on every server.
constexpr std::size_t kMaxNameLength = 64;
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  });
  return allowed && !std::all_of(name.begin(), name.end(), isDigit);
}

// Table names compared as a server with case-insensitive names would.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string placeOf(const std::string& entry, std::string_view key) {
  return base::fill(msg::kPlaceOfValue, {{"mapping", entry}, {"key", key}});
}

// `form` with its {place}, {table} (quoted) and one more hole filled.
base::Error tableError(std::string_view form, const std::string& place, std::string_view table,
                       base::Hole more = {"", ""}) {
  return base::Error{base::fill(form, {{"place", place}, {"table", goQuoted(table)}, more})};
}

base::Error invalidAt(const std::string& place, std::string_view written, std::string_view wanted) {
  return base::Error{
      base::fill(msg::kNotValidAt, {{"place", place}, {"written", goQuoted(written)}, {"wanted", wanted}})};
}

// One entry read and checked on its own; `entry` is its place.
base::Result<TableSetting> tableSetting(const TableInfo& info, const std::string& entry,
                                        const std::vector<TableSetting>& builtIn) {
  const std::string namePlace = placeOf(entry, "name");
  if (info.Name.empty()) return base::Error{base::fill(msg::kTableNameMissing, {{"place", namePlace}})};
  if (!plainName(info.Name)) return invalidAt(namePlace, info.Name, msg::kWantedName);
  auto known = std::find_if(builtIn.begin(), builtIn.end(), [&](const TableSetting& t) { return t.name == info.Name; });
  TableSetting table;
  if (known != builtIn.end()) {
    // Its statements and records are compiled in: only its retention is
    // the operator's.
    for (auto [key, written] : {std::pair<std::string_view, const std::string*>{"time_column", &info.TimeColumn},
                                {"time_unit", &info.TimeUnit},
                                {"copy_table", &info.CopyTable}}) {
      if (!written->empty()) return tableError(msg::kTableBuiltInKey, placeOf(entry, key), info.Name);
    }
    table = *known;
  } else {
    table.name = info.Name;
    const std::string columnPlace = placeOf(entry, "time_column");
    if (info.TimeColumn.empty()) {
      std::string names;
      for (const TableSetting& t : builtIn) names.append(names.empty() ? "" : ", ").append(t.name);
      return tableError(msg::kTableNoTimeColumn, columnPlace, info.Name, {"builtIn", names});
    }
    if (!plainName(info.TimeColumn)) return invalidAt(columnPlace, info.TimeColumn, msg::kWantedName);
    table.timeColumn = info.TimeColumn;
    if (info.TimeUnit == "seconds") {
      table.timeUnit = TimeUnit::Seconds;
    } else if (info.TimeUnit == "milliseconds") {
      table.timeUnit = TimeUnit::Milliseconds;
    } else if (!info.TimeUnit.empty()) {
      return invalidAt(placeOf(entry, "time_unit"), info.TimeUnit, msg::kWantedTimeUnit);
    }
    const std::string copyPlace = placeOf(entry, "copy_table");
    if (info.CopyTable.empty()) {
      table.copyTable = info.Name + "_copy1";
      if (!plainName(table.copyTable)) return invalidAt(copyPlace, table.copyTable, msg::kWantedDefaultCopy);
    } else {
      if (!plainName(info.CopyTable)) return invalidAt(copyPlace, info.CopyTable, msg::kWantedName);
      // Its rows would be deleted as soon as they were copied.
      if (folded(info.CopyTable) == folded(info.Name))
        return tableError(msg::kCopyTableIsItself, copyPlace, info.CopyTable);
      table.copyTable = info.CopyTable;
    }
    table.builtIn = false;
  }
  table.keepDays = kDefaultKeepDays;
  if (!info.KeepDays.empty()) {
    const std::optional<int> days = wholeNumber(info.KeepDays);
    if (!days || *days < 1 || *days > kMaxKeepDays)
      return invalidAt(placeOf(entry, "keep_days"), info.KeepDays, msg::kWantedKeepDays);
    table.keepDays = *days;
  }
  return table;
}

// The `tables:` list, in its order. Besides each entry's own checks, no
// table is listed twice, none is another's copy table (its archive would be
// archived again, or emptied) and no two share a copy table (their keys
// would meet in it).
base::Result<std::vector<TableSetting>> tableSettings(const TablesInfo& info) {
  if (info.Entries.empty()) return base::Error{base::fill(msg::kTablesEmpty, {{"place", info.Place}})};
  const std::vector<TableSetting> builtIn = builtInTables();
  std::vector<TableSetting> tables;
  std::vector<std::string> places;
  for (size_t i = 0; i < info.Entries.size(); ++i) {
    const std::string entry = base::fill(msg::kPlaceOfItem, {{"list", info.Place}, {"index", std::to_string(i)}});
    auto table = tableSetting(info.Entries[i], entry, builtIn);
    if (!table.ok()) return table.error();
    const TableSetting& t = table.value();
    for (size_t j = 0; j < tables.size(); ++j) {
      const TableSetting& before = tables[j];
      const std::string beforeName = goQuoted(before.name);
      if (folded(before.name) == folded(t.name))
        return tableError(msg::kTableTwice, placeOf(entry, "name"), t.name, {"first", places[j]});
      if (folded(before.copyTable) == folded(t.name))
        return tableError(msg::kTableIsACopy, placeOf(entry, "name"), t.name, {"other", beforeName});
      if (folded(before.name) == folded(t.copyTable))
        return tableError(msg::kCopyTableIsListed, placeOf(entry, "copy_table"), t.copyTable, {"first", places[j]});
      if (folded(before.copyTable) == folded(t.copyTable))
        return tableError(msg::kCopyTableShared, placeOf(entry, "copy_table"), t.copyTable, {"other", beforeName});
    }
    tables.push_back(std::move(table.value()));
    places.push_back(entry);
  }
  return tables;
}

}  // namespace

base::Result<ArchiveMode> parseArchiveMode(std::string_view text) {
  if (text == "paged") return ArchiveMode::Paged;
  if (text == "chunked") return ArchiveMode::Chunked;
  return invalidArchiveValue("Mode", text, msg::kWantedMode);
}

std::vector<TableSetting> builtInTables() {
  // The records' own names (src/records); a test holds the two together.
  static const std::pair<const char*, const char*> kTables[] = {{"orders", "create_time"},
                                                                {"pay_details", "create_time"},
                                                                {"user_money_details", "create_time"},
                                                                {"disc_spinning_record", "create_time"},
                                                                {"cash_out", "create_at"}};
  std::vector<TableSetting> tables;
  for (const auto& [name, time] : kTables)
    tables.push_back(TableSetting{name, std::string(name) + "_copy1", time, TimeUnit::Temporal, kDefaultKeepDays, true});
  return tables;
}

base::Result<ArchiveSettings> archiveSettings(const ConnectInfo& info) {
  ArchiveSettings settings;
  if (!info.Archive) return settings;
  const ArchiveInfo& a = *info.Archive;
  if (!a.Mode.empty()) {
    auto mode = parseArchiveMode(a.Mode);
    if (!mode.ok()) return mode.error();
    settings.mode = mode.value();
  }
  if (!a.ChunkRows.empty()) {
    const std::optional<int> rows = wholeNumber(a.ChunkRows);
    if (!rows || *rows < kMinChunkRows || *rows > kMaxChunkRows)
      return invalidArchiveValue("ChunkRows", a.ChunkRows, msg::kWantedChunkRows);
    settings.chunkRows = *rows;
  }
  for (const std::string& written : a.Replicas) {
    std::optional<ReplicaAddress> address = replicaAddress(written);
    if (!address) return invalidArchiveValue("Replicas", written, msg::kWantedReplica);
    settings.replicas.push_back(std::move(*address));
  }
  if (!a.MaxReplicaLag.empty()) {
    const std::optional<int> lag = wholeNumber(a.MaxReplicaLag);
    if (!lag) return invalidArchiveValue("MaxReplicaLag", a.MaxReplicaLag, msg::kWantedReplicaLag);
    settings.maxReplicaLag = *lag;
  }
  if (!a.MaxReplicaWait.empty()) {
    // 0 would read as "no limit" to some and "never wait" to others.
    const std::optional<int> wait = wholeNumber(a.MaxReplicaWait);
    if (!wait || *wait < 1)
      return invalidArchiveValue("MaxReplicaWait", a.MaxReplicaWait, msg::kWantedReplicaWait);
    settings.maxReplicaWait = *wait;
  }
  if (!a.Workers.empty()) {
    const std::optional<int> workers = wholeNumber(a.Workers);
    if (!workers || *workers < 1 || *workers > kMaxWorkers)
      return invalidArchiveValue("Workers", a.Workers, msg::kWantedWorkers);
    settings.workers = *workers;
  }
  if (!a.Databases.empty()) {
    const std::optional<int> databases = wholeNumber(a.Databases);
    if (!databases || *databases < 1 || *databases > kMaxDatabases)
      return invalidArchiveValue("Databases", a.Databases, msg::kWantedDatabases);
    settings.databases = *databases;
  }
  if (!a.MaxThreadsRunning.empty()) {
    const std::optional<int> threads = wholeNumber(a.MaxThreadsRunning);
    if (!threads) return invalidArchiveValue("MaxThreadsRunning", a.MaxThreadsRunning, msg::kWantedThreadsRunning);
    settings.maxThreadsRunning = *threads;
  }
  if (!a.MaxClusterQueue.empty()) {
    const std::optional<int> queue = wholeNumber(a.MaxClusterQueue);
    if (!queue) return invalidArchiveValue("MaxClusterQueue", a.MaxClusterQueue, msg::kWantedClusterQueue);
    settings.maxClusterQueue = *queue;
  }
  if (a.Tables) {
    auto tables = tableSettings(*a.Tables);
    if (!tables.ok()) return tables.error();
    settings.tables = std::move(tables.value());
  }
  return settings;
}

base::Result<TimeoutSettings> timeoutSettings(const ConnectInfo& info) {
  TimeoutSettings settings;
  if (!info.Timeouts) return settings;
  static constexpr std::array<std::tuple<std::string_view, std::string TimeoutsInfo::*, int TimeoutSettings::*>, 3>
      kKeys = {{
          {"Connect", &TimeoutsInfo::Connect, &TimeoutSettings::connect},
          {"Read", &TimeoutsInfo::Read, &TimeoutSettings::read},
          {"Write", &TimeoutsInfo::Write, &TimeoutSettings::write},
      }};
  for (const auto& [key, written, seconds] : kKeys) {
    const std::string& text = (*info.Timeouts).*written;
    if (text.empty()) continue;
    const std::optional<int> value = wholeNumber(text);
    if (!value || *value < 1 || *value > kMaxTimeoutSeconds)
      return invalidValue(base::fill(msg::kTimeoutSetting, {{"field", key}}), text, msg::kWantedTimeout);
    settings.*seconds = *value;
  }
  return settings;
}

base::Status checkDatabaseList(const ConnectInfo& info, std::string_view env) {
  for (std::size_t i = 0; i < info.Dbs.size(); ++i) {
    if (std::find(info.Dbs.begin(), info.Dbs.begin() + static_cast<std::ptrdiff_t>(i), info.Dbs[i]) ==
        info.Dbs.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    return base::Error{base::fill(msg::kRepeatedDatabase, {{"place", base::fill(msg::kDbsPlace, {{"section", env}})},
                                                           {"database", goQuoted(info.Dbs[i])}})};
  }
  return base::Status::OK();
}

std::string noDatabasesText(std::string_view env) {
  return base::fill(msg::kNoDatabases, {{"place", base::fill(msg::kDbsPlace, {{"section", env}})}});
}

base::Result<const ConnectInfo*> selectEnvironment(const Config* cfg) {
  if (cfg == nullptr) return base::Error{std::string(msg::kNoConfig)};
  const std::optional<ConnectInfo>* section;
  if (cfg->Env == "dev") {
    section = &cfg->Dev;
  } else if (cfg->Env == "prod") {
    section = &cfg->Prod;
  } else {
    return base::Error{std::string(msg::kEnvNotValid)};
  }
  if (!section->has_value()) {
    return base::Error{base::fill(msg::kNoSection, {{"field", cfg->Env == "dev" ? "Dev" : "Prod"}, {"env", cfg->Env}})};
  }
  return &section->value();
}

}  // namespace config
