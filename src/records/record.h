// Field descriptors: how a record type's fields map to its table's columns.
//
// The fields of a table pair live in one struct (e.g. OrdersFields) that both
// record types of the pair inherit, and that struct describes its fields once,
// in declaration order, through a static constexpr `fields()`. Reading,
// inserting and CopyStruct all work from that one description.
//
// A field may hold NULL: the struct's `nulls` member says which fields do, by
// their index in fields(). A NULL field's value is its zero value (0, the
// empty text, the decimal "0") and means nothing; whoever reads a field
// asks `nulls` first. A NULL is therefore never the same as a 0 or an empty
// text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace records {

// A DECIMAL value held exactly, as the decimal text of its number: the
// server's own text for a DECIMAL column ("-12.50", "0.00000000"), with every
// digit of its declared precision and scale. Never a binary floating-point
// number, which cannot hold most decimal fractions or more than 17 digits.
struct Decimal {
  std::string text = "0";

  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Which fields of one record hold NULL, by field index.
class NullSet {
 public:
  // Most fields a record type may declare.
  static constexpr size_t kCapacity = 64;

  constexpr bool test(size_t field) const { return field < kCapacity && ((bits_ >> field) & 1u) != 0; }
  // A field beyond kCapacity is none of a record's (validTable checks).
  constexpr void set(size_t field, bool null = true) {
    if (field >= kCapacity) return;
    const uint64_t bit = uint64_t{1} << field;
    bits_ = null ? (bits_ | bit) : (bits_ & ~bit);
  }
  constexpr void clear() { bits_ = 0; }
  constexpr bool any() const { return bits_ != 0; }
  constexpr size_t count() const { return static_cast<size_t>(std::popcount(bits_)); }

  friend constexpr bool operator==(const NullSet&, const NullSet&) = default;

 private:
  uint64_t bits_ = 0;
};

// The alternatives follow the order of Field::Member.
enum class FieldType : uint8_t { Int64, Int32, UInt64, Float64, Text, Decimal };

template <class F>
struct Field {
  using Member =
      std::variant<int64_t F::*, int32_t F::*, uint64_t F::*, double F::*, std::string F::*, Decimal F::*>;

  std::string_view column;
  Member member;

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

// Sets field `i` of `rec` to its zero value (0, the empty text, decimal "0"),
// keeping a text's storage for reuse; its null state stays as it is.
template <class F>
void zeroField(F& rec, size_t i) {
  std::visit(
      [&rec](auto m) {
        using T = std::remove_cvref_t<decltype(rec.*m)>;
        if constexpr (std::is_same_v<T, std::string>) (rec.*m).clear();
        else if constexpr (std::is_same_v<T, Decimal>) (rec.*m).text.assign(1, '0');
        else rec.*m = 0;
      },
      F::fields()[i].member);
}

// Makes field `i` of `rec` NULL (its value zero).
template <class F>
void setNull(F& rec, size_t i) {
  zeroField(rec, i);
  rec.nulls.set(i);
}

// Whether the field of `rec` read from and written to `column` is NULL;
// false for a column the record does not declare.
template <class F>
bool isNull(const F& rec, std::string_view column) {
  return rec.nulls.test(fieldIndex<F>(column));
}

// Sets every field of `rec` to zero or the empty text, none NULL, keeping
// the texts' storage for reuse.
template <class F>
void resetFields(F& rec) {
  for (size_t i = 0; i < F::fields().size(); ++i) zeroField(rec, i);
  rec.nulls.clear();
}

// Makes the copy-table record `dst` of the source record `src`: every field
// by name, zero values, empty texts, NULLs and the key included. The two record
// types of a pair share one fields struct, so their fields match name for
// name by construction.
template <class Dst, class Src>
void CopyStruct(const Src& src, Dst& dst) {
  using Fields = typename Src::Fields;
  static_assert(std::is_same_v<Fields, typename Dst::Fields>, "CopyStruct copies within one table pair");
  static_cast<Fields&>(dst) = static_cast<const Fields&>(src);
}

// The time-column text of a source record of `Table`; empty when it is NULL.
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
  static_assert(Fields::fields().size() <= NullSet::kCapacity, "every field has its null state");
  static_assert(std::is_same_v<decltype(Fields::nulls), NullSet>, "a record says which fields are NULL");
  static_assert(key != kNoField, "the key column is a declared column");
  static_assert(Fields::fields()[key].type() == FieldType::Int64 ||
                    Fields::fields()[key].type() == FieldType::UInt64,
                "keys are 64-bit integers");
  static_assert(time != kNoField && Fields::fields()[time].type() == FieldType::Text,
                "the time column is a declared text field");
  return true;
}

}  // namespace records
