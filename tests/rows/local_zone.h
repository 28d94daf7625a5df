// Switches the process's local zone for the life of a scope.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace datatest {

class LocalZone {
 public:
  explicit LocalZone(const std::string& tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }
  ~LocalZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The zones the time tests run in: eight hours east of UTC, and UTC.
struct Zone {
  const char* tz;
  const char* offset;  // as the time text shows it in 2025
};
inline void PrintTo(const Zone& z, std::ostream* os) { *os << z.tz; }
inline constexpr Zone kZones[] = {{"Asia/Shanghai", "+08:00"}, {"UTC", "Z"}};

// `text` with every "{off}" replaced by `offset`.
inline std::string withOffset(std::string text, const std::string& offset) {
  for (size_t at; (at = text.find("{off}")) != std::string::npos;) text.replace(at, 5, offset);
  return text;
}

}  // namespace datatest
