#include "client/errors.h"

#include <errmsg.h>

#include "base/escape.h"
#include "base/message.h"
#include "client/pool.h"

namespace client {

bool isClientError(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

std::string serverErrorText(unsigned code, std::string_view sqlState, std::string_view message) {
  // The server's text may quote a row's values (a duplicate key, a trigger's
  // message): escaped, since it is shown in lines and log entries.
  const std::string shown = base::escaped(message);
  message = shown;
  const std::string number = std::to_string(code);
  if (sqlState.empty()) return base::fill(msg::kServerErrorWithoutState, {{"code", number}, {"message", message}});
  return base::fill(msg::kServerError, {{"code", number}, {"state", sqlState}, {"message", message}});
}

base::Error serverError(unsigned code, std::string_view sqlState, std::string_view message) {
  return base::Error{serverErrorText(code, sqlState, message), base::Code::Server, code};
}

base::Status checkPacketSize(size_t bytes) {
  if (bytes <= kMaxPacket) return base::Status::OK();
  return base::Error{
      base::fill(msg::kPacketTooLarge, {{"bytes", std::to_string(bytes)}, {"max", std::to_string(kMaxPacket)}}),
      base::Code::Refused};
}

}  // namespace client
