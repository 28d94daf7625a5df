// Server-side prepared statements on one connection. Each statement is
// prepared, executed once with its values bound in the binary encoding, and
// closed at once (a read after its rows were read). A statement or a set of
// values larger than the client sends is refused before anything goes out.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "client/connection.h"
#include "client/pool.h"
#include "client/value.h"

namespace client {

// Affected rows, or for a statement that returns rows (INSERT ...
// RETURNING) the number of rows returned, which are read and discarded.
base::Result<uint64_t> execPrepared(Connection& c, std::string_view sql, std::span<const Param> params);

// Every row goes to `reader`; returns the number of rows.
base::Result<uint64_t> queryPrepared(Connection& c, std::string_view sql, std::span<const Param> params,
                                     RowReader& reader);

}  // namespace client
