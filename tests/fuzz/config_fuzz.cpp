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
  }
  return 0;
}
