// Databases archived at once: up to a given number at a time, each in a
// thread of its own whose lines all begin with the database's name, so that
// the journal of databases that run side by side stays readable.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/output.h"

namespace archive {

// Calls `archive(i)` for every index of `names`, the databases of a run in
// the configuration's order.
//
// With `atOnce` of 1 (or a single name) it calls them one after another on
// the calling thread, whose output they write to as it is.
//
// Otherwise min(atOnce, names.size()) threads each take the next database
// in order until none is left, and the calls of database i write to `to`
// through a base::PrefixedOutput of names[i] + ": ". A line that already
// begins with that prefix (one of the run's own "<database>: ..." lines)
// is not prefixed again. Returns when every call has returned.
void forEachDatabase(const std::vector<std::string>& names, int atOnce, base::Output& to,
                     const std::function<void(size_t)>& archive);

// "shop2: ", what every line of database "shop2" begins with beside others.
std::string databasePrefix(const std::string& name);

}  // namespace archive
