// Error texts of the client layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/messages.h"

namespace client {

// True for the client library's own error numbers (2000-2999 and
// 5000-5999); every other number is the server's.
bool isClientError(unsigned code);

// A server error as "Error 1045 (28000): Access denied ...", or
// "Error 1045: ..." when the server sent no SQL state.
std::string serverErrorText(unsigned code, std::string_view sqlState, std::string_view message);
// The error the server answered: that text, code Server, and its number.
base::Error serverError(unsigned code, std::string_view sqlState, std::string_view message);

// Refuses a packet larger than the client sends (kMaxPacket), before any
// byte of it goes out.
base::Status checkPacketSize(size_t bytes);

// The text of a statement that failed after a read from the server broke
// off; the read error itself goes to the diagnostics.
using msg::kInvalidConnection;

}  // namespace client
