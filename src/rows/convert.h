// Conversion of one value of a binary result row into a record field, by the
// column's type and the field's type:
//
//   column                 text field            integer field          float64 field
//   strings, JSON, ENUM..  the bytes             decimal integer text   decimal number text
//   TINYINT..BIGINT, YEAR  decimal digits        the number, in range   the number
//   DECIMAL                the server's text     integer text only      nearest double
//   FLOAT, DOUBLE          shortest text         whole, |v| < 1e6       the value
//   DATETIME, TIMESTAMP    time text             fails                  fails
//   DATE                   time text, 00:00:00   fails                  fails
//   TIME                   [-]HH:MM:SS[.frac]    fails                  fails
//   BIT                    the raw bytes         the bits' number       fails
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/result.h"
#include "client/value.h"

namespace rows {

// The field a value goes to; alternatives in the order of records::FieldType.
using FieldRef = std::variant<int64_t*, int32_t*, uint64_t*, double*, std::string*>;

// DATE, DATETIME and TIMESTAMP: columns whose values are held as time text.
bool isTemporal(enum_field_types type);

// Stores `value`, of result column `index`, into `field`; a NULL leaves the
// field unchanged. A value the field cannot hold fails with an error naming
// the column and the value, e.g. `Scan error on column index 25, name
// "diamond": converting 3000000000 to int32: value out of range`; the field
// may then be partly written.
base::Status convertColumn(const client::ColumnValue& value, size_t index, FieldRef field);

}  // namespace rows
