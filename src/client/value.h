// Values crossing the client layer: parameters bound to a prepared
// statement, and the columns of a binary result row.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

// TINYINT to BIGINT and YEAR: the columns whose values arrive as integers.
inline bool isIntegerType(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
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
  enum_field_types type;   // MYSQL_TYPE_*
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
  MYSQL_TIME time{};
  std::string_view bytes;
};

}  // namespace client
