// The client's diagnostics on standard error: one line per event, each in a
// single write,
//   "[mysql] YYYY/MM/DD HH:MM:SS pool.cpp:123 message\n"
// with the code position only where the event concerns one connection.
// Nothing is written while the server and the network behave.
#pragma once

#include <source_location>
#include <string_view>

namespace client::diag {

// An event of one connection; the position is the caller's.
void at(std::string_view message, std::source_location where = std::source_location::current());

// An event without a code position.
void plain(std::string_view message);

}  // namespace client::diag
