// libFuzzer target for the configuration decoder: any bytes must give a
// Config or an error whose text comes from the YAML reading (or names a
// value holding a NUL byte, or an unknown key of our own), never a crash,
// a hang or an escaped exception, and the same bytes must always give the
// same answer. Built and run by tests/fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/db_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<config::Config> cfg = config::decodeConfig(text);
  base::Result<config::Config> again = config::decodeConfig(text);
  if (cfg.ok() != again.ok()) __builtin_trap();
  if (!cfg.ok()) {
    const bool nulByte = cfg.message().starts_with("config: ") && cfg.message().ends_with(" contains a NUL byte");
    const bool unknownKey =
        cfg.message().starts_with("config: ") && cfg.message().find(" is not a known key (") != std::string::npos;
    if (!(cfg.message().starts_with("yaml: ") || nulByte || unknownKey) || cfg.message() != again.message())
      __builtin_trap();
    return 0;
  }
  if (!(cfg.value() == again.value())) __builtin_trap();
  base::Result<const config::ConnectInfo*> selected = config::selectEnvironment(&cfg.value());
  if (selected.ok() && selected.value() == nullptr) __builtin_trap();
  if (!selected.ok() && !selected.message().starts_with("config.")) __builtin_trap();
  if (selected.ok()) {
    base::Result<config::TimeoutSettings> timeouts = config::timeoutSettings(*selected.value());
    if (!timeouts.ok() && !timeouts.message().starts_with("config.Timeouts.")) __builtin_trap();
    if (timeouts.ok() && (timeouts->connect < 1 || timeouts->read < 1 || timeouts->write < 1)) __builtin_trap();
    // The names of the tables go into statements: only plain names pass.
    base::Result<config::ArchiveSettings> archive = config::archiveSettings(*selected.value());
    if (!archive.ok() && !archive.message().starts_with("config")) __builtin_trap();
    if (archive.ok()) {
      if (archive->tables.empty()) __builtin_trap();
      auto plain = [](const std::string& name) {
        if (name.empty() || name.size() > 64) return false;
        for (char c : name)
          if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'))
            return false;
        return true;
      };
      for (const config::TableSetting& t : archive->tables) {
        if (!plain(t.name) || !plain(t.copyTable) || !plain(t.timeColumn) || t.name == t.copyTable) __builtin_trap();
        if (t.keepDays < 1 || t.keepDays > config::kMaxKeepDays) __builtin_trap();
      }
    }
  }
  return 0;
}
