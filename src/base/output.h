// Single-write output. Every message and statement-log entry goes out with
// one write(2) so that lines from different places interleave in program
// order and are never split; nothing is buffered in between.
#pragma once

#include <string_view>

namespace base {

// Writes all of `text` to `fd`, retrying only on EINTR and short writes.
// Errors are ignored: output must never fail the program.
void writeFd(int fd, std::string_view text);

// A program message on standard output: `text` plus a line feed, one write.
void printLine(std::string_view text);

// `text` to standard output as it is (one write).
void printRaw(std::string_view text);

// `text` to standard error as it is (one write).
void printErr(std::string_view text);

}  // namespace base
