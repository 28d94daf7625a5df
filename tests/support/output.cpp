#include "support/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace testsupport {

StdoutCapture::StdoutCapture() {
  char path[] = "/tmp/archiver-stdout-XXXXXX";
  file_ = mkstemp(path);
  if (file_ < 0) throw std::runtime_error("mkstemp");
  unlink(path);
  saved_ = dup(1);
  dup2(file_, 1);
}

std::string StdoutCapture::take() {
  if (taken_) return "";
  taken_ = true;
  dup2(saved_, 1);
  close(saved_);
  std::string out;
  lseek(file_, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(file_);
  return out;
}

StdoutCapture::~StdoutCapture() { take(); }

std::string stripColours(const std::string& s) {
  static const std::regex ansi("\x1b\\[[0-9;]*m");
  return std::regex_replace(s, ansi, "");
}

std::vector<std::string> outputItems(const std::string& raw) {
  std::string s = stripColours(raw);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // An entry is "\r" (the line feed of "\r\n" ends it), then
  // "YYYY/MM/DD HH:MM:SS L[ F]", then "[Dms] [rows:R] Q".
  static const std::regex head(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (\S+?:\d+)( SLOW SQL >= 200ms| (.*))?$)");
  static const std::regex body(R"(^\[\d+\.\d{3}ms\] \[rows:(-?\d+)\] (.*)$)");
  std::vector<std::string> items;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch h, b;
    if (lines[i] == "\r" && i + 2 < lines.size() + 1 && i + 1 < lines.size() &&
        std::regex_match(lines[i + 1], h, head) && i + 2 < lines.size() &&
        std::regex_match(lines[i + 2], b, body)) {
      std::string kind;
      if (h[2].matched && h[2].str() == " SLOW SQL >= 200ms") kind = "SLOW ";
      else if (h[3].matched) kind = "FAIL(" + h[3].str() + ") ";
      items.push_back(kind + "[rows:" + b[1].str() + "] " + b[2].str());
      i += 2;
      continue;
    }
    items.push_back(lines[i]);
  }
  return items;
}

}  // namespace testsupport
