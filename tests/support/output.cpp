/*
 * Captures a file descriptor and reduces the captured text to forms a test can compare. FdCapture
 * points the descriptor at a temporary file until take() restores it and returns the bytes.
 * outputItems() then strips colours, splits the text at line feeds and folds each three-line
 * statement entry into one item, dropping its time stamp and duration. The remaining functions are
 * independent text helpers.
 */
#include "support/output.h"

#include <algorithm>
#include <regex>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <stdexcept>

namespace testsupport {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t eol; (eol = text.find('\n', from)) != std::string::npos; from = eol + 1)
    out.push_back(text.substr(from, eol - from));
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  // The added space ends the last word, so it is pushed like the others; runs of spaces yield no
  // empty words.
  for (char c : line + " ") {
    if (c != ' ') word += c;
    else if (!word.empty()) out.push_back(std::move(word)), word.clear();
  }
  return out;
}

std::string withoutComparisons(const std::string& sql) {
  static const std::string side = R"((?:CAST\()?`[^`]*`\.`[^`]*`(?: AS BINARY\))?)";
  static const std::string term = side + " <=> " + side;
  static const std::regex chain(term + "(?: AND " + term + ")*");
  // Only the lines that compare: libstdc++'s regex recurses per character,
  // and a long line without them (a multi-row insert's placeholders)
  // overflows the stack.
  std::string out;
  out.reserve(sql.size());
  for (size_t from = 0; from < sql.size();) {
    // Each piece keeps its line feed. For a last line without one, find() gives npos, the minimum
    // is size - 1, and end becomes the size of the text.
    const size_t end = std::min(sql.find('\n', from), sql.size() - 1) + 1;
    const std::string line = sql.substr(from, end - from);
    out += line.find(" <=> ") == std::string::npos ? line : std::regex_replace(line, chain, "<equal>");
    from = end;
  }
  return out;
}

// Redirection happens at descriptor level, so text still in a stdio or stream buffer is captured
// only if it is flushed before take().
FdCapture::FdCapture(int fd) : fd_(fd) {
  char path[] = "/tmp/archiver-capture-XXXXXX";
  file_ = mkstemp(path);
  if (file_ < 0) throw std::runtime_error("mkstemp");
  // The file lives on through its descriptor alone and vanishes when that is closed, even if the
  // test crashes.
  unlink(path);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

std::string FdCapture::take() {
  // A second call returns "" and touches no descriptor, which lets the destructor call take()
  // whether or not the test did.
  if (saved_ < 0) return "";
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string out;
  // fd_ shared this file's offset, so the writes left it at the end; without the rewind nothing
  // would be read.
  lseek(file_, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(file_);
  return out;
}

FdCapture::~FdCapture() { take(); }

std::string stripColours(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && (isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      // Only sequences of digits and semicolons ending in 'm' are dropped; any other escape
      // sequence stays in the text.
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

namespace {

bool digitsAt(const std::string& s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "YYYY/MM/DD HH:MM:SS L[ rest]": the part after the stamp, or npos.
size_t afterStamp(const std::string& line) {
  // The size test comes first because index 19 is read below. A line that ends right after the
  // stamp passes, and its rest is empty.
  if (line.size() < 20 || !digitsAt(line, 0, 4) || line[4] != '/' || !digitsAt(line, 5, 2) || line[7] != '/' ||
      !digitsAt(line, 8, 2) || line[10] != ' ' || !digitsAt(line, 11, 2) || line[13] != ':' ||
      !digitsAt(line, 14, 2) || line[16] != ':' || !digitsAt(line, 17, 2) || line[19] != ' ')
    return std::string::npos;
  return 20;
}

}  // namespace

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
  std::vector<std::string> items;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Splitting at '\n' leaves "\r" alone on its line. If the two lines after it do not have the
    // entry's form, it is kept as a plain item and they are examined on their own.
    if (lines[i] == "\r" && i + 2 < lines.size()) {
      const std::string& head = lines[i + 1];
      const std::string& body = lines[i + 2];
      size_t at = afterStamp(head);
      size_t ms = body.find("ms] [rows:");
      if (at != std::string::npos && body.rfind("[", 0) == 0 && ms != std::string::npos) {
        std::string rest = head.substr(at);  // "L" or "L F" or "L SLOW SQL >= 200ms"
        size_t blank = rest.find(' ');
        std::string kind;
        if (blank != std::string::npos) {
          std::string tail = rest.substr(blank + 1);
          kind = tail == "SLOW SQL >= 200ms" ? "SLOW " : "FAIL(" + tail + ") ";
        }
        // Skips "ms] " (4 characters), so the item starts at "[rows:". A body "[250ms] [rows:3]
        // SELECT 1" under a slow head gives "SLOW [rows:3] SELECT 1".
        items.push_back(kind + body.substr(ms + 4));
        i += 2;
        continue;
      }
    }
    items.push_back(lines[i]);
  }
  return items;
}

}  // namespace testsupport
