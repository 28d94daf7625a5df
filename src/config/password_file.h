// password_file: the section's password read from a file of its own, so
// that it need not stand in db_config.yml (a systemd credential, a secrets
// file). Read once, when the configuration is loaded; never printed.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "config/db_config.h"

namespace config {

// The first line of the file at `path`, without its line end ("\n" or
// "\r\n"). Refused, naming the file by its name only:
//   a file that cannot be opened or is not a regular file;
//   a file that grants any access to group or others, by its mode bits or
//   by an access list entry for anyone but its owner and this process's
//   user (as ssh refuses such keys);
//   an empty file, a file over 64 KiB, a first line holding a NUL byte.
base::Result<std::string> readPasswordFile(const std::string& path);

// The password `info` gives by its password_file: none when the section
// has no password_file; an error when it has both password and
// password_file, or when the file is refused (readPasswordFile).
base::Result<std::optional<std::string>> passwordFromFile(const ConnectInfo& info);

}  // namespace config
