// Test helper that looks at the process from outside the client layer: its
// TCP sockets.
#pragma once

#include <string>
#include <vector>

namespace clienttest {

// This process's TCP sockets connected to 127.0.0.1:`port`.
std::vector<int> socketsTo(int port);

}  // namespace clienttest
