// The check that lets the source delete go ahead: every live row before the
// cutoff has a copy that holds what the insert of its copy stores for it.
//
// The live rows (locked by the caller) and the copy rows come in chunks, both
// in key order, each read through the same record conversion. A live row
// and its copy are equal when every declared field is: a NULL only to a
// NULL; numbers as numbers; decimals and texts byte for byte; values read
// from DATE, DATETIME or TIMESTAMP columns as the server's digits the insert
// sends.
//
// Besides the count of live rows without an equal copy, the check collects
// the copies this run made that are stale: their live row changed after its
// page was copied, or left the range before the cutoff (the application
// moved it past the cutoff, or deleted it). The caller removes those whose
// live row still exists, so that no key stays both live and archived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "records/record.h"
#include "rows/page_reader.h"
#include "rows/provenance.h"
#include "rows/time_text.h"

namespace archive {

// The key of a table pair's records, in its own integer type.
template <class Table>
struct KeyOf {
  using Fields = typename Table::Source::Fields;
  static constexpr size_t kIndex = records::fieldIndex<Fields>(Table::keyColumn);
  static constexpr auto kMember = std::get<Fields::fields()[kIndex].member.index()>(Fields::fields()[kIndex].member);
  using Key = std::remove_cvref_t<decltype(std::declval<Fields>().*kMember)>;
  static Key of(const Fields& rec) { return rec.*kMember; }
};

// A key as the value bound for its column: keys are signed or unsigned
// 64-bit integers.
inline client::Param keyParam(int64_t key) { return client::Param::int64(key); }
inline client::Param keyParam(uint64_t key) { return client::Param::uint64(key); }

namespace detail {

// What the insert stores for a text field that is not NULL: the text, or
// the server's digits of a time value.
struct StoredText {
  std::string_view text;
  char digits[rows::kMaxServerTime];
};

inline void storedText(std::string_view text, bool temporal, bool lookalike, StoredText& out) {
  out.text = text;
  if (!temporal) return;
  const size_t n = lookalike ? rows::serverDigits(text, out.digits) : rows::serverTime(text, out.digits);
  if (n > 0) out.text = std::string_view(out.digits, n);
}

}  // namespace detail

// One side of a comparison: a record and where its time texts came from.
template <class R>
struct CheckedRow {
  const R& rec;
  const rows::Provenance& provenance;
  size_t row;  // its position on its page
};

// Whether `copy` holds what the insert stores for `live`.
template <class Fields, class L, class C>
bool holdsStored(const CheckedRow<L>& live, const CheckedRow<C>& copy) {
  const auto fields = Fields::fields();
  for (size_t f = 0; f < fields.size(); ++f) {
    const bool liveNull = static_cast<const Fields&>(live.rec).nulls.test(f);
    if (liveNull != static_cast<const Fields&>(copy.rec).nulls.test(f)) return false;
    if (liveNull) continue;
    const bool same = std::visit(
        [&](auto m) {
          const auto& a = static_cast<const Fields&>(live.rec).*m;
          const auto& b = static_cast<const Fields&>(copy.rec).*m;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, std::string>) {
            detail::StoredText sa, sb;
            detail::storedText(a, live.provenance.temporal(f), live.provenance.lookalike(live.row, f), sa);
            detail::storedText(b, copy.provenance.temporal(f), copy.provenance.lookalike(copy.row, f), sb);
            return sa.text == sb.text;
          } else {
            return a == b;
          }
        },
        fields[f].member);
    if (!same) return false;
  }
  return true;
}

template <class Table>
class CopyCheck {
  using Source = typename Table::Source;
  using Copy = typename Table::Copy;
  using Fields = typename Source::Fields;

 public:
  using Key = typename KeyOf<Table>::Key;

  // `copied`: the keys of the rows this run copied, ascending; it must
  // outlive the check.
  explicit CopyCheck(std::span<const Key> copied) : copied_(copied) {}

  // One chunk: the live rows in key order, and the copy rows whose keys lie
  // between the chunk's first and last key, in key order.
  void compare(const rows::PageReader<Source>& live, const rows::PageReader<Copy>& copies) {
    const auto l = live.rows();
    const auto c = copies.rows();
    size_t j = 0;
    for (size_t i = 0; i < l.size(); ++i) {
      const Key key = KeyOf<Table>::of(l[i]);
      const bool ours = takeCopied(key);
      while (j < c.size() && KeyOf<Table>::of(c[j]) < key) ++j;
      const bool found = j < c.size() && KeyOf<Table>::of(c[j]) == key;
      const bool once = found && (j + 1 == c.size() || KeyOf<Table>::of(c[j + 1]) != key);
      const bool equal = once && holdsStored<Fields>(CheckedRow<Source>{l[i], live.provenance(), i},
                                                     CheckedRow<Copy>{c[j], copies.provenance(), j});
      if (equal) {
        ++checked_;
        continue;
      }
      ++differing_;
      if (ours && found) stale_.push_back(key);
    }
  }

  // After the last chunk: the copied keys beyond it left the range.
  void finish() {
    while (next_ < copied_.size()) stale_.push_back(copied_[next_++]);
  }

  // Live rows before the cutoff without exactly one equal copy.
  uint64_t differing() const { return differing_; }
  // Live rows with exactly one equal copy.
  uint64_t checked() const { return checked_; }
  // Keys of copies this run made that no longer hold their live row.
  const std::vector<Key>& stale() const { return stale_; }

 private:
  // Whether this run copied `key`; copied keys passed over left the range.
  bool takeCopied(Key key) {
    while (next_ < copied_.size() && copied_[next_] < key) stale_.push_back(copied_[next_++]);
    if (next_ < copied_.size() && copied_[next_] == key) {
      ++next_;
      return true;
    }
    return false;
  }

  std::span<const Key> copied_;
  size_t next_ = 0;
  uint64_t differing_ = 0;
  uint64_t checked_ = 0;
  std::vector<Key> stale_;
};

}  // namespace archive
