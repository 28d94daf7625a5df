// The fatal stop: how every failure that the program does not handle ends
// the process, on whichever thread it happens.
#pragma once

#include <string_view>

namespace base {

// Writes msg::kPanicHead around message (each line break inside it followed
// by a tab, every other control character escaped as base::escaped does),
// then a trace of the calling thread's frames, to standard error in one
// write, then ends the process with _exit(2): no destructors, no flushing,
// no waiting for other threads.
[[noreturn]] void fatalStop(std::string_view message);

// The fatal stop of a configuration that cannot be used (a file that cannot
// be read or decoded, a setting that is not valid): the same report without
// the trace, which would tell the operator nothing the message does not.
[[noreturn]] void configurationStop(std::string_view message);

}  // namespace base
