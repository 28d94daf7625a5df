// What the server's SELECT VERSION() answer tells the client.
#pragma once

#include <string_view>

namespace client {

// True when `version` names MariaDB and its leading dot-separated numbers,
// compared one by one, are 10.5 or later. A "5.5.5-" prefix (old clients'
// compatibility marker) is skipped.
bool versionSupportsReturning(std::string_view version);

}  // namespace client
