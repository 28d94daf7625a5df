/*
 * Writes the configuration, starts the tool on it and collects its exit code and output.
 */
#include "support/once_run.h"

namespace testsupport {

std::string Finished::lastLine() const {
  if (out.empty()) return "";
  const size_t end = out.back() == '\n' ? out.size() - 1 : out.size();
  // For "a\nb\n" end is 3 and start is 1, which gives "b".
  const size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

OnceRun::OnceRun(const std::string& yaml, std::vector<std::string> args, const std::map<std::string, std::string>& env) {
  // Must precede the Child, which starts running at once.
  dir_.write("db_config.yml", yaml);
  args.insert(args.begin(), oncePath());
  child_ = std::make_unique<Child>(args, dir_.path(), env);
}

Finished OnceRun::finish(std::chrono::milliseconds limit) {
  Finished f;
  // wait() also joins the output readers, so both texts are complete below.
  const int status = child_->wait(limit);
  f.code = status == -1 ? -1 : exitCode(status);
  f.out = child_->out();
  f.err = child_->err();
  return f;
}

}  // namespace testsupport
