// Outside text as the program shows it: a value read from a server or a
// file, written into a line, can neither end that line nor reach the
// terminal or the journal's reader as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Appends `text` to `out` with every control character written as an
// escape: \n, \r and \t as those two characters, every other C0 control and
// DEL as \xHH, and a C1 control (U+0080..U+009F, CSI among them) as the
// \xHH of each of its two UTF-8 bytes. Everything else, other UTF-8 and
// invalid bytes included, is copied as it is.
void appendEscaped(std::string& out, std::string_view text);

// appendEscaped into a new string.
std::string escaped(std::string_view text);

}  // namespace base
