// Reading a metrics file in the Prometheus text format in tests, and
// asking promtool about it.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// Every sample: the series as written (name and labels) -> the value text.
std::map<std::string, std::string> metricSamples(const std::string& text);

// `name{database="db",table="table"<extra>}`; db and table as they are
// written in the file (already escaped).
std::string tableSeries(const std::string& name, const std::string& db, const std::string& table,
                        const std::string& extra = "");

// What `promtool check metrics` says about the file at `path`: empty when it
// accepts it without remarks, else its exit status and output.
std::string promtoolCheck(const std::string& path);

// The whole text of a file ("" when it cannot be read).
std::string readTextFile(const std::string& path);

}  // namespace testsupport
