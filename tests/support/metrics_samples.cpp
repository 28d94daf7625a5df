/*
 * Parses the samples of a metrics text line by line, skipping blank and '#' lines, and runs
 * promtool over a file. Both readers send the part before a sample's last space through
 * splitServer(): metricSamples() keeps the series without the server label as its key,
 * metricServers() keeps the label's value. tableSeries() builds keys in that same stripped form,
 * so its result can be looked up in the map directly. promtoolCheck() stands apart and goes
 * through Child.
 */
#include "support/metrics_samples.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"

namespace testsupport {

namespace {

// A series split at its server label: the series without it, and the
// label's value (as written); false when it has none. The label may stand
// anywhere among the others (node_exporter orders them by name).
bool splitServer(const std::string& series, std::string& without, std::string& server) {
  // Walks the labels one by one instead of searching for the text server=", which could also stand
  // inside another label's value or end a longer label name.
  const size_t open = series.find('{');
  if (open == std::string::npos) return false;
  for (size_t i = open + 1; i < series.size() && series[i] != '}';) {
    const size_t eq = series.find('=', i);
    if (eq == std::string::npos || eq + 1 >= series.size() || series[eq + 1] != '"') return false;
    size_t end = eq + 2;
    // A backslash takes the next character with it, so an escaped quote does not end the value.
    for (; end < series.size() && series[end] != '"'; ++end)
      if (series[end] == '\\') ++end;
    if (end >= series.size()) return false;
    const size_t next = series[end + 1] == ',' ? end + 2 : end + 1;
    if (series.compare(i, eq - i, "server") == 0) {
      server = series.substr(eq + 2, end - eq - 2);
      // Without the label and the comma that joins it to a neighbour.
      std::string rest = series.substr(0, i) + series.substr(next);
      // When server was the last of several labels, its leading comma is left over:
      // m{a="1",server="h:1"} becomes m{a="1",} and then m{a="1"}. As the only label it leaves
      // m{}, which the next line cuts to m.
      if (rest.size() >= 2 && rest[rest.size() - 2] == ',') rest.erase(rest.size() - 2, 1);
      without = rest.ends_with("{}") ? rest.substr(0, rest.size() - 2) : rest;
      return true;
    }
    i = next;
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> metricSamples(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Label values may contain spaces, so only the last space separates the series from its value.
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    std::string series, server;
    if (!splitServer(line.substr(0, space), series, server)) {
      series = line.substr(0, space);
      if (series.starts_with("db_archiver_")) ADD_FAILURE() << "a series without its server label: " << line;
    }
    // Series that differ only in their server label share one key here, and the later line wins.
    out[series] = line.substr(space + 1);
  }
  return out;
}

std::set<std::string> metricServers(const std::string& text) {
  std::set<std::string> servers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::string series, server;
    if (splitServer(line.substr(0, line.rfind(' ')), series, server)) servers.insert(server);
  }
  return servers;
}

std::string tableSeries(const std::string& name, const std::string& db, const std::string& table,
                        const std::string& extra) {
  return name + "{database=\"" + db + "\",table=\"" + table + "\"" + extra + "}";
}

std::string promtoolCheck(const std::string& path) {
  // The path travels as $0 and is never parsed as shell text. With exec, promtool replaces the
  // shell, so the kill on timeout reaches promtool itself.
  Child c({"/bin/sh", "-c", "exec promtool check metrics < \"$0\"", path}, "/");
  const int status = c.wait(std::chrono::seconds(30));
  const std::string said = c.out() + c.err();
  if (status != -1 && exitCode(status) == 0 && said.empty()) return "";
  return "exit " + std::to_string(status == -1 ? -1 : exitCode(status)) + ": " + said;
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
