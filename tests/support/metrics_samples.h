// Reading a metrics file in the Prometheus text format in tests, and
// asking promtool about it.
#pragma once

#include <map>
#include <set>
#include <string>

namespace testsupport {

// Every sample: the series (name and labels) -> the value text. The series
// is written without its label server="host:port", which every db_archiver_
// series must carry (a test failure names one without it), so that the
// lookups below read alike whatever server wrote the file.
std::map<std::string, std::string> metricSamples(const std::string& text);

// The value of every series' server label in `text`, once each.
std::set<std::string> metricServers(const std::string& text);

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
