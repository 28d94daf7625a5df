// libFuzzer target for the configuration decoder: any bytes must give a
// Config or an error whose text comes from the YAML reading, never a crash,
// a hang or an escaped exception.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/config_fuzz.cpp src/db/db_config.cpp -lyaml-cpp -o config_fuzz
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/db_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<db::Config> cfg = db::decodeConfig(text);
  if (!cfg.ok()) {
    if (!cfg.message().starts_with("yaml: ")) __builtin_trap();
    return 0;
  }
  base::Result<const db::ConnectInfo*> selected = db::selectEnvironment(&cfg.value());
  if (selected.ok() && selected.value() == nullptr) __builtin_trap();
  return 0;
}
