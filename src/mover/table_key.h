// The key of a table pair's records: its integer type, how to take it from
// a record, and how to bind it.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "client/value.h"
#include "records/record.h"

namespace mover {

template <class Table>
struct KeyOf {
  using Fields = typename Table::Source::Fields;
  static constexpr size_t kIndex = records::fieldIndex<Fields>(Table::keyColumn);
  static constexpr auto kMember = std::get<Fields::fields()[kIndex].member.index()>(Fields::fields()[kIndex].member);
  using Key = std::remove_cvref_t<decltype(std::declval<Fields>().*kMember)>;
  static Key of(const Fields& rec) { return rec.*kMember; }
  // A key as the server sent it in text.
  static std::optional<Key> parse(std::string_view text) {
    Key key{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return key;
  }
};

// Keys are signed or unsigned 64-bit integers.
inline client::Param keyParam(int64_t key) { return client::Param::int64(key); }
inline client::Param keyParam(uint64_t key) { return client::Param::uint64(key); }

}  // namespace mover
