// Prize-wheel draws: one row of `disc_spinning_record` or of
// `disc_spinning_record_copy1`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record.h"

namespace records {

struct DiscSpinningRecordFields {
  using Fields = DiscSpinningRecordFields;
  // Only declared here: the definition has to follow the array below, whose member pointers need
  // the complete struct.
  static constexpr std::span<const Field<DiscSpinningRecordFields>> fields();

  int64_t Id = 0;
  int64_t UserId = 0;
  int64_t SourceId = 0;
  std::string ImgUrl;
  std::string Name;
  int64_t Type = 0;
  // Held as a double, so a DECIMAL value loads only if the double's shortest text spells the same
  // number; otherwise the read fails instead of rounding.
  double Number = 0;
  std::string Target;
  int64_t TargetId = 0;
  std::string DrawDay;
  std::string Source;
  std::string CreateTime;

  NullSet nulls;  // which of the fields above hold NULL
};

// An entry's position is the field's index and also its bit in `nulls`. A field without an entry
// is neither read nor inserted, although CopyStruct, which assigns the whole struct, still copies
// it.
inline constexpr Field<DiscSpinningRecordFields> kDiscSpinningRecordFields[] = {
    {"id", &DiscSpinningRecordFields::Id},
    {"user_id", &DiscSpinningRecordFields::UserId},
    {"source_id", &DiscSpinningRecordFields::SourceId},
    {"img_url", &DiscSpinningRecordFields::ImgUrl},
    {"name", &DiscSpinningRecordFields::Name},
    {"type", &DiscSpinningRecordFields::Type},
    {"number", &DiscSpinningRecordFields::Number},
    {"target", &DiscSpinningRecordFields::Target},
    {"target_id", &DiscSpinningRecordFields::TargetId},
    {"draw_day", &DiscSpinningRecordFields::DrawDay},
    {"source", &DiscSpinningRecordFields::Source},
    {"create_time", &DiscSpinningRecordFields::CreateTime},
};
constexpr std::span<const Field<DiscSpinningRecordFields>> DiscSpinningRecordFields::fields() {
  return kDiscSpinningRecordFields;
}

struct DiscSpinningRecord : DiscSpinningRecordFields {
  static constexpr std::string_view TableName() { return "disc_spinning_record"; }
};

// Adds no fields of its own, which lets CopyStruct turn a source row into a copy row with one
// assignment of the shared base.
struct DiscSpinningRecordCopy1 : DiscSpinningRecordFields {
  static constexpr std::string_view TableName() { return "disc_spinning_record_copy1"; }
};

struct DiscSpinningRecordTable {
  using Source = DiscSpinningRecord;
  using Copy = DiscSpinningRecordCopy1;
  static constexpr std::string_view keyColumn = "id", timeColumn = "create_time";
};
static_assert(validTable<DiscSpinningRecordTable>());

}  // namespace records
