#include "support/metrics_samples.h"

#include <fstream>
#include <sstream>

#include "support/process.h"

namespace testsupport {

std::map<std::string, std::string> metricSamples(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

std::string tableSeries(const std::string& name, const std::string& db, const std::string& table,
                        const std::string& extra) {
  return name + "{database=\"" + db + "\",table=\"" + table + "\"" + extra + "}";
}

std::string promtoolCheck(const std::string& path) {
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
