// Values crossing the client layer: parameters bound to a prepared
// statement, and the columns of a binary result row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

// A result column's type, numbered as the client/server protocol numbers it
// (the client library's own names for them stay in this layer).
enum class ColumnType : unsigned {
  Decimal = 0, Tiny = 1, Short = 2, Long = 3, Float = 4, Double = 5, Null = 6, Timestamp = 7, LongLong = 8,
  Int24 = 9, Date = 10, Time = 11, DateTime = 12, Year = 13, NewDate = 14, VarChar = 15, Bit = 16,
  Timestamp2 = 17, DateTime2 = 18, Time2 = 19, Json = 245, NewDecimal = 246, Enum = 247, Set = 248,
  TinyBlob = 249, MediumBlob = 250, LongBlob = 251, Blob = 252, VarString = 253, String = 254, Geometry = 255,
};

// What a DATE, DATETIME, TIMESTAMP or TIME value holds, field by field as
// the server sent it (a TIME may be negative and over 24 hours).
enum class TimeKind : uint8_t { None, Date, DateTime, Time };
struct TimeValue {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned long microsecond = 0;  // the fraction of the second
  bool neg = false;
  TimeKind kind = TimeKind::None;
};

// TINYINT to BIGINT and YEAR: the columns whose values arrive as integers.
inline bool isIntegerType(ColumnType type) {
  switch (type) {
    case ColumnType::Tiny:
    case ColumnType::Short:
    case ColumnType::Int24:
    case ColumnType::Long:
    case ColumnType::LongLong:
    case ColumnType::Year:
      return true;
    default:
      return false;
  }
}

// One value bound to a "?". Text is a view: the bytes must stay alive until
// the statement has been executed.
struct Param {
  enum class Kind : uint8_t { Null, Int64, UInt64, Double, Text };
  Kind kind = Kind::Null;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view text;

  static Param null() { return Param{}; }
  static Param int64(int64_t v) { Param p; p.kind = Kind::Int64; p.i = v; return p; }
  static Param uint64(uint64_t v) { Param p; p.kind = Kind::UInt64; p.u = v; return p; }
  static Param dbl(double v) { Param p; p.kind = Kind::Double; p.d = v; return p; }
  static Param str(std::string_view v) { Param p; p.kind = Kind::Text; p.text = v; return p; }
};

// Description of one result column.
struct ColumnMeta {
  std::string name;        // column name (alias) as the server sent it
  ColumnType type = ColumnType::Null;
  bool isUnsigned = false;
  bool isBinary = false;   // binary collation (BLOB/BINARY/BIT)
  unsigned decimals = 0;   // scale of DECIMAL, fraction digits of TIME/DATETIME/TIMESTAMP
  unsigned long length = 0;  // declared display length
};

// One value of a binary result row, exactly as the server sent it. Which
// member is meaningful depends on meta->type:
//   TINY..LONGLONG, YEAR     -> i (signed) or u (unsigned, when meta->isUnsigned)
//   FLOAT, DOUBLE            -> d (FLOAT widened to double exactly)
//   DATE, DATETIME, TIMESTAMP, TIME -> time
//   everything else (strings, DECIMAL/NEWDECIMAL text, BIT raw bytes, JSON,
//   BLOB, ENUM, SET, GEOMETRY) -> bytes
// `bytes` points into the client's row buffer: valid only until the next row.
struct ColumnValue {
  const ColumnMeta* meta = nullptr;
  bool null = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  TimeValue time{};
  std::string_view bytes;
};

}  // namespace client
