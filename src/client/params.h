// The MYSQL_BIND array of a statement's values, built once per statement.
// It points straight at the Params (no copies, no per-value allocations):
// they must stay alive and unchanged until the statement has been executed.
// The array lives in storage that the caller owns and reuses from statement
// to statement (a connection keeps one): a page's insert binds 26,000
// values, and a fresh array for each would cost new zeroed pages from the
// kernel every page. One binding at a time uses a given storage.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <span>
#include <vector>

#include "client/value.h"

namespace client {

// Reusable room for a bind array; its capacity stays between statements.
using BindStorage = std::vector<MYSQL_BIND>;

// Bytes that one value adds to an execute packet (its type and null bits
// aside), and the size of the execute packet carrying `count` values whose
// bytes add up to `valueBytes`, command byte included.
size_t valueBytes(const Param& p);
size_t executePacketSize(size_t count, size_t valueBytes);

class ParamBinding {
 public:
  // `storage` must outlive the binding and serve no other binding meanwhile.
  ParamBinding(std::span<const Param> params, BindStorage& storage);
  ParamBinding(const ParamBinding&) = delete;
  ParamBinding& operator=(const ParamBinding&) = delete;

  MYSQL_BIND* binds() { return binds_.data(); }
  size_t count() const { return binds_.size(); }
  // Size of the execute packet that carries these values, command byte
  // included.
  size_t packetSize() const { return packetSize_; }

 private:
  BindStorage& binds_;
  size_t packetSize_ = 0;
};

}  // namespace client
