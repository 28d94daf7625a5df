// The source delete's copy check compares a live row and its copy as the
// insert stored it: a NULL equals only a NULL, decimals compare digit for
// digit, time values as the server's digits.
#include "archive/copy_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/cash_out.h"
#include "records/orders.h"

namespace {

using records::CashOut;
using records::CashOutCopy1;
using records::CashOutFields;

// The position of a column among the fields of CashOut, looked up by its name, so the cases do not
// depend on the order of the fields.
size_t field(std::string_view column) { return records::fieldIndex<CashOutFields>(column); }

// The common starting point of the cases. The rate has 27 digits, far more than the roughly 17 a
// double can carry, so a comparison that went through a double would lose the last ones.
CashOut liveRow() {
  CashOut r;
  r.ID = 7;
  r.CreateAt = "2026-12-10 10:00:00";
  r.Money = "10.50";
  r.Rate.text = "1234567890123456789.12345678";
  r.UpdateTime = "2026-12-01T08:00:00Z";
  return r;
}

TEST(CopyCheck, ANullEqualsOnlyANullAndDecimalsCompareEveryDigit) {
  struct Case {
    const char* name;
    // Each changes one side after the copy is made; an empty function leaves that side as it was.
    // The order of the names is live first, then copy: "NULL against 0" has the NULL in the live
    // row.
    std::function<void(CashOut&)> live;
    std::function<void(CashOutCopy1&)> copy;
    bool equal;
  } const table[] = {
      {"the same values", [](CashOut&) {}, [](CashOutCopy1&) {}, true},
      {"NULL and NULL", [](CashOut& r) { records::setNull<CashOutFields>(r, field("user_id")); },
       [](CashOutCopy1& r) { records::setNull<CashOutFields>(r, field("user_id")); }, true},
      {"NULL against 0", [](CashOut& r) { records::setNull<CashOutFields>(r, field("user_id")); },
       [](CashOutCopy1&) {}, false},
      {"0 against NULL", [](CashOut&) {}, [](CashOutCopy1& r) { records::setNull<CashOutFields>(r, field("user_id")); },
       false},
      {"NULL text against the empty text", [](CashOut& r) { records::setNull<CashOutFields>(r, field("refund")); },
       [](CashOutCopy1&) {}, false},
      {"NULL time against a time", [](CashOut& r) { records::setNull<CashOutFields>(r, field("update_time")); },
       [](CashOutCopy1&) {}, false},
      {"NULL time against NULL time", [](CashOut& r) { records::setNull<CashOutFields>(r, field("update_time")); },
       [](CashOutCopy1& r) { records::setNull<CashOutFields>(r, field("update_time")); }, true},
      {"NULL decimal against 0", [](CashOut& r) { records::setNull<CashOutFields>(r, field("rate")); },
       [](CashOutCopy1& r) { r.Rate.text = "0"; }, false},
      {"a decimal's last digit", [](CashOut&) {},
       [](CashOutCopy1& r) { r.Rate.text = "1234567890123456789.12345679"; }, false},
      {"a decimal through a double", [](CashOut&) {},
       [](CashOutCopy1& r) { r.Rate.text = "1234567890123456800.00000000"; }, false},
  };
  const size_t updateTime = field("update_time");
  rows::Provenance provenance;
  // Marks update_time alone as temporal. One provenance serves both rows, so the outcome of a case
  // comes from the values and not from differing marks.
  provenance.setTemporal(updateTime, true);
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    CashOut live = liveRow();
    CashOutCopy1 copy;
    // The copy is filled from the unchanged row, and only then are the case's changes made. Were
    // the live row changed first, its NULL would be carried into the copy and the unequal cases
    // would compare equal.
    records::CopyStruct(live, copy);
    c.live(live);
    c.copy(copy);
    const bool equal = archive::holdsStored<CashOutFields>(archive::CheckedRow<CashOut>{live, provenance, 0},
                                                           archive::CheckedRow<CashOutCopy1>{copy, provenance, 0});
    EXPECT_EQ(equal, c.equal);
  }
}

}  // namespace
