// Conversion of one value of a binary result row into a record field, by the
// column's type and the field's type:
//
//   column                 text field            integer field          float64 field        decimal field
//   strings, JSON, ENUM..  the bytes             decimal integer text   decimal number text  decimal number text, as is
//   TINYINT..BIGINT, YEAR  decimal digits        the number, in range   the number           decimal digits
//   DECIMAL                the server's text     integer text only      exact doubles only   the server's text
//   FLOAT, DOUBLE          shortest text         whole, |v| < 1e6       the value            shortest text
//   DATETIME, TIMESTAMP    time text             fails                  fails                fails
//   DATE                   time text, 00:00:00   fails                  fails                fails
//   TIME                   [-]HH:MM:SS[.frac]    fails                  fails                fails
//   BIT                    the raw bytes         the bits' number       fails                fails
//
// No value is ever rounded on its way into a field: a DECIMAL goes into a
// float64 field only when its number is that of a double's shortest text
// (10.50 is 10.5; 1234567890123456789.12 fails), which the server stores
// back as the same number. Every other value either keeps its digits or
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "base/result.h"
#include "client/value.h"
#include "records/record.h"

namespace rows {

// The field a value goes to; alternatives in the order of records::FieldType.
using FieldRef = std::variant<int64_t*, int32_t*, uint64_t*, double*, std::string*, records::Decimal*>;

// DATE, DATETIME and TIMESTAMP: columns whose values are held as time text.
bool isTemporal(client::ColumnType type);

// Stores `value`, of result column `index`, into `field`; a NULL leaves the
// field unchanged. A value the field cannot hold fails with an error naming
// the column and the value (msg::kScanError); the field may then be partly
// written.
base::Status convertColumn(const client::ColumnValue& value, size_t index, FieldRef field);

// Reads `value`, of result column `index`, into field `f` of `rec`: a NULL
// makes the field NULL (its value zero), any other value is converted as
// convertColumn does and leaves the field not NULL. Errors as convertColumn.
template <class F>
base::Status readField(const client::ColumnValue& value, size_t index, F& rec, size_t f) {
  if (value.null) {
    records::setNull(rec, f);
    return {};
  }
  rec.nulls.set(f, false);
  const FieldRef ref = std::visit([&rec](auto m) -> FieldRef { return &(rec.*m); }, F::fields()[f].member);
  return convertColumn(value, index, ref);
}

}  // namespace rows
