#include "client/errors.h"

#include <errmsg.h>

#include "client/pool.h"

namespace client {

bool isClientError(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= CER_MIN_ERROR && code <= CER_MAX_ERROR);
}

std::string serverErrorText(unsigned code, std::string_view sqlState, std::string_view message) {
  std::string text = "Error " + std::to_string(code);
  if (!sqlState.empty()) {
    text += " (";
    text += sqlState;
    text += ')';
  }
  text += ": ";
  text += message;
  return text;
}

base::Status checkPacketSize(size_t bytes) {
  if (bytes <= kMaxPacket) return base::Status::OK();
  return base::Error{"packet for query is too large (" + std::to_string(bytes) +
                     " bytes; the client sends at most " + std::to_string(kMaxPacket) + " bytes)",
                     base::Code::Refused};
}

}  // namespace client
