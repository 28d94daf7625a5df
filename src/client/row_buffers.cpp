/*
 * Receives the rows of a prepared statement and turns them into ColumnValues. The constructor
 * copies each field's metadata, picks a buffer kind and points a bind at that column's slot; the
 * caller hands the binds to the library, which writes each fetched row into the slots. row() then
 * converts the slots, so it is called after a fetch and before the next one.
 */
#include "client/row_buffers.h"

#include <string>

#include "base/message.h"
#include "client/messages.h"

namespace client {
namespace {

// The protocol's numbers are the library's.
static_assert(static_cast<unsigned>(ColumnType::Time2) == MYSQL_TYPE_TIME2);
// The constructor and kindOf cast the library's type numbers straight to ColumnType, so a number
// that differs here must stop the build.
static_assert(static_cast<unsigned>(ColumnType::Json) == MYSQL_TYPE_JSON);
static_assert(static_cast<unsigned>(ColumnType::NewDecimal) == MYSQL_TYPE_NEWDECIMAL);
static_assert(static_cast<unsigned>(ColumnType::Geometry) == MYSQL_TYPE_GEOMETRY);

TimeKind timeKindOf(enum_mysql_timestamp_type type) {
  switch (type) {
    case MYSQL_TIMESTAMP_DATE:
      return TimeKind::Date;
    case MYSQL_TIMESTAMP_DATETIME:
      return TimeKind::DateTime;
    case MYSQL_TIMESTAMP_TIME:
      return TimeKind::Time;
    default:
      return TimeKind::None;
  }
}

TimeValue timeValueOf(const MYSQL_TIME& t) {
  // Passed by position, so the order must match TimeValue.
  return TimeValue{t.year, t.month, t.day, t.hour, t.minute, t.second, t.second_part, t.neg != 0,
                   timeKindOf(t.time_type)};
}

}  // namespace

RowBuffers::Kind RowBuffers::kindOf(enum_field_types type) {
  if (client::isIntegerType(static_cast<ColumnType>(type))) return Kind::Integer;
  switch (type) {
    case MYSQL_TYPE_FLOAT:
      return Kind::Float;
    case MYSQL_TYPE_DOUBLE:
      return Kind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return Kind::Time;
    default:  // strings, blobs, DECIMAL text, BIT bytes, JSON, ENUM, SET, GEOMETRY
      return Kind::Bytes;
  }
}

RowBuffers::RowBuffers(std::span<const MYSQL_FIELD> fields)
    : meta_(fields.size()), slots_(fields.size()), binds_(fields.size()), values_(fields.size()) {
  for (size_t k = 0; k < fields.size(); ++k) {
    const MYSQL_FIELD& f = fields[k];
    ColumnMeta& m = meta_[k];
    m.name.assign(f.name, f.name_length);
    m.type = static_cast<ColumnType>(f.type);
    m.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
    // 63 is the binary character set, which numeric and temporal columns report too, so the flag
    // alone does not mean a BLOB.
    m.isBinary = f.charsetnr == 63;
    m.decimals = f.decimals;
    m.length = f.length;

    Slot& s = slots_[k];
    MYSQL_BIND& b = binds_[k];
    s.kind = kindOf(f.type);
    // The library writes through these addresses at each fetch, so slots_ must not be resized
    // after construction.
    b.is_null = &s.isNull;
    b.error = &s.error;
    b.length = &s.length;
    switch (s.kind) {
      case Kind::Integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &s.integer;
        b.is_unsigned = m.isUnsigned;
        break;
      case Kind::Float:  // as float, so that the value is the server's float32 exactly
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &s.f;
        break;
      case Kind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &s.d;
        break;
      case Kind::Time:
        b.buffer_type = f.type;
        b.buffer = &s.time;
        b.buffer_length = sizeof s.time;
        break;
      case Kind::Bytes:
        // One byte more than the longest value: the library ends strings
        // with a NUL when there is room.
        s.bytes.resize(size_t{f.max_length} + 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = s.bytes.data();
        // A longest value of 10 bytes gives 11 here; a column of empty values still gets 1.
        b.buffer_length = s.bytes.size();
        break;
    }
    values_[k].meta = &m;
  }
}

base::Result<std::span<const ColumnValue>> RowBuffers::row() {
  for (size_t k = 0; k < slots_.size(); ++k) {
    const Slot& s = slots_[k];
    ColumnValue& v = values_[k];
    v.null = s.isNull != 0;
    // The other members keep an earlier row's value, so readers must test null first.
    if (v.null) continue;
    if (s.error != 0) return base::Error{base::fill(msg::kValueTooLong, {{"column", meta_[k].name}})};
    switch (s.kind) {
      case Kind::Integer:
        // A signed -1 lands in the unsigned slot as 18446744073709551615, and the cast below turns
        // it back into -1.
        if (meta_[k].isUnsigned) v.u = s.integer;
        else v.i = static_cast<int64_t>(s.integer);
        break;
      case Kind::Float:
        v.d = static_cast<double>(s.f);
        break;
      case Kind::Double:
        v.d = s.d;
        break;
      case Kind::Time:
        v.time = timeValueOf(s.time);
        break;
      case Kind::Bytes:
        // A view into the slot, without the ending NUL; the next fetch overwrites it.
        v.bytes = std::string_view(s.bytes.data(), s.length);
        break;
    }
  }
  return std::span<const ColumnValue>(values_);
}

}  // namespace client
