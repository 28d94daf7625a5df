// The MYSQL_BIND array of a statement's values, built once per statement.
// It points straight at the Params (no copies, no per-value allocations):
// they must stay alive and unchanged until the statement has been executed.
// The array's storage is the thread's own and is reused by the next
// binding, so a thread holds one ParamBinding at a time.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <span>
#include <vector>

#include "client/value.h"

namespace client {

// Bytes that one value adds to an execute packet (its type and null bits
// aside), and the size of the execute packet carrying `count` values whose
// bytes add up to `valueBytes`, command byte included.
size_t valueBytes(const Param& p);
size_t executePacketSize(size_t count, size_t valueBytes);

class ParamBinding {
 public:
  explicit ParamBinding(std::span<const Param> params);
  ParamBinding(const ParamBinding&) = delete;
  ParamBinding& operator=(const ParamBinding&) = delete;

  MYSQL_BIND* binds() { return binds_.data(); }
  size_t count() const { return binds_.size(); }
  // Size of the execute packet that carries these values, command byte
  // included.
  size_t packetSize() const { return packetSize_; }

 private:
  std::vector<MYSQL_BIND>& binds_;
  size_t packetSize_ = 0;
};

}  // namespace client
