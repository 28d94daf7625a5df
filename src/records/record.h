// Field descriptors: how a record type's fields map to its table's columns.
//
// The fields of a table pair live in one struct (e.g. OrdersFields) that both
// record types of the pair inherit, and that struct describes its fields once,
// in declaration order, through a static constexpr `fields()`. Reading,
// inserting and CopyStruct all work from that one description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace records {

// The alternatives follow the order of Field::Member.
enum class FieldType : uint8_t { Int64, Int32, UInt64, Float64, Text };

template <class F>
struct Field {
  using Member = std::variant<int64_t F::*, int32_t F::*, uint64_t F::*, double F::*, std::string F::*>;

  std::string_view column;
  Member member;
  // Written as the current local time when the field is empty.
  bool nowWhenEmpty = false;

  constexpr FieldType type() const { return static_cast<FieldType>(member.index()); }
};

inline constexpr size_t kNoField = static_cast<size_t>(-1);

// Index of the field read from and written to `column`, or kNoField.
template <class F>
constexpr size_t fieldIndex(std::string_view column) {
  const auto fields = F::fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].column == column) return i;
  }
  return kNoField;
}

// Sets every field of `rec` to zero or the empty text, keeping the texts'
// storage for reuse.
template <class F>
void resetFields(F& rec) {
  for (const Field<F>& f : F::fields()) {
    std::visit(
        [&rec](auto m) {
          if constexpr (std::is_same_v<decltype(m), std::string F::*>) (rec.*m).clear();
          else rec.*m = 0;
        },
        f.member);
  }
}

// Makes the copy-table record `dst` of the source record `src`: every field
// by name, zero values, empty texts and the key included. The two record
// types of a pair share one fields struct, so their fields match name for
// name by construction.
template <class Dst, class Src>
void CopyStruct(const Src& src, Dst& dst) {
  using Fields = typename Src::Fields;
  static_assert(std::is_same_v<Fields, typename Dst::Fields>, "CopyStruct copies within one table pair");
  static_cast<Fields&>(dst) = static_cast<const Fields&>(src);
}

// The time-column text of a source record of `Table`.
template <class Table>
const std::string& timeText(const typename Table::Source& rec) {
  using Fields = typename Table::Source::Fields;
  constexpr size_t i = fieldIndex<Fields>(Table::timeColumn);
  static_assert(i != kNoField, "the time column is a declared column");
  static_assert(Fields::fields()[i].type() == FieldType::Text, "time columns are held as text");
  return rec.*std::get<std::string Fields::*>(Fields::fields()[i].member);
}

// Compile-time checks of a table-pair description.
template <class Table>
constexpr bool validTable() {
  using Fields = typename Table::Source::Fields;
  constexpr size_t key = fieldIndex<Fields>(Table::keyColumn);
  constexpr size_t time = fieldIndex<Fields>(Table::timeColumn);
  static_assert(std::is_same_v<Fields, typename Table::Copy::Fields>, "a pair shares its fields");
  static_assert(key != kNoField, "the key column is a declared column");
  static_assert(Fields::fields()[key].type() == FieldType::Int64 ||
                    Fields::fields()[key].type() == FieldType::UInt64,
                "keys are 64-bit integers");
  static_assert(time != kNoField && Fields::fields()[time].type() == FieldType::Text,
                "the time column is a declared text field");
  return true;
}

}  // namespace records
