/*
 * Turns the outcome of an archive run into a text file of gauges and swaps it into place whole.
 * publishMetrics finds the configured path and server label, and writeMetrics then reads the old
 * file, keeps its last-success times in a map, builds the new text with those times and replaces
 * the file. The old file must be read before it is replaced, because the last-success times are
 * carried from run to run only there. Escaping and parsing of labels are a pair: what metricsText
 * writes, readLastSuccess must be able to read back on the next run.
 */
#include "archive/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "archive/messages.h"
#include "base/message.h"
#include "base/output.h"
#include "archive/run_report.h"

namespace archive {

namespace {

constexpr std::string_view kLastSuccess = msg::kLastSuccess.name;
// metricsText writes one outcome sample per entry for each table, so a state missing here would
// leave such a table with 0 in all its outcome samples.
constexpr TableState kStates[] = {TableState::Archived, TableState::Nothing, TableState::Left, TableState::Skipped};

std::string number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : "NaN";
}

// Milliseconds are exact in a double; nanoseconds since 1970 are not.
double unixSeconds(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(t.time_since_epoch()).count()) / 1000.0;
}

std::string serverLabels(std::string_view server) { return "server=\"" + escapeLabelValue(server) + "\""; }

// Returned without braces, so that a caller can append a further label, as the outcome family
// does.
std::string tableLabels(std::string_view server, const std::string& database, const std::string& table) {
  return serverLabels(server) + ",database=\"" + escapeLabelValue(database) + "\",table=\"" +
         escapeLabelValue(table) + "\"";
}

// Reads `name="value"` pairs up to the closing brace; false on anything else.
bool readLabels(std::string_view& s, std::map<std::string, std::string>& labels) {
  // Consumes the view as it goes: database="a",table="t"} 5 fills two labels and leaves " 5" for
  // the caller. On false the view is left part way through, so the caller has to drop the line. A
  // closing brace inside a quoted value does not end the list, since it is looked for only where a
  // name would start.
  for (;;) {
    if (!s.empty() && s.front() == '}') {
      s.remove_prefix(1);
      return true;
    }
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos || eq + 1 >= s.size() || s[eq + 1] != '"') return false;
    std::string name(s.substr(0, eq)), value;
    size_t i = eq + 2;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] != '\\') {
        value += s[i];
        continue;
      }
      // A backslash as the last character has nothing to escape; stopping here also keeps the next
      // index in range.
      if (++i == s.size()) return false;
      value += s[i] == 'n' ? '\n' : s[i];
    }
    if (i == s.size()) return false;
    labels[name] = std::move(value);
    s.remove_prefix(i + 1);
    // The comma is optional, so one before the closing brace is accepted.
    if (!s.empty() && s.front() == ',') s.remove_prefix(1);
  }
}

// Closes the descriptor it holds.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may bring.
  bool close() {
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // when this close reports an error.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

base::Error systemError(const std::string& step, const std::string& path) {
  // Copied before anything else runs that could change errno; call this straight after the failed
  // system call.
  const std::string why = std::strerror(errno);
  return base::Error{base::fill(msg::kFileStepFailed, {{"step", step}, {"path", path}, {"error", why}})};
}

base::Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error{std::strerror(errno)};
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Each input character is handled once, so a backslash added for a quote is not itself escaped
    // again.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

LastSuccess readLastSuccess(std::string_view text, std::string_view server) {
  LastSuccess found;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // The brace must follow the name directly, which rules out longer names that begin the same
    // way and samples without labels. HELP and TYPE lines fail at the first test, as they start
    // with #.
    if (!line.starts_with(kLastSuccess) || line.size() == kLastSuccess.size() || line[kLastSuccess.size()] != '{')
      continue;
    line.remove_prefix(kLastSuccess.size() + 1);
    std::map<std::string, std::string> labels;
    if (!readLabels(line, labels) || !labels.count("database") || !labels.count("table")) continue;
    // Another server's sample is not this one's success.
    if (auto other = labels.find("server"); other != labels.end() && other->second != server) continue;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (ec != std::errc() || end == line.data()) continue;
    // When several samples name the same database and table, the last one in the file wins.
    found[{labels["database"], labels["table"]}] = value;
  }
  return found;
}

std::string metricsText(const RunOutcome& run, const LastSuccess& previous, std::string_view server) {
  const std::vector<TableReport> reports = tableReports(run);
  std::string text;
  auto family = [&text](const msg::MetricFamily& f) {
    text.append(base::fill(msg::kHelpLine, {{"name", f.name}, {"help", f.help}}));
    text.append(base::fill(msg::kTypeLine, {{"name", f.name}}));
  };
  // Writes the family's heading once and then its samples together, one per table; with no reports
  // the heading stands alone.
  auto perTable = [&](const msg::MetricFamily& f, auto value) {
    family(f);
    for (const TableReport& r : reports)
      text.append(f.name).append("{").append(tableLabels(server, r.database, r.table)).append("} ").append(value(r)).append("\n");
  };
  auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };

  const std::string runLabels = "{" + serverLabels(server) + "} ";
  family(msg::kRunStart);
  text.append(msg::kRunStart.name).append(runLabels).append(number(unixSeconds(run.started))).append("\n");
  family(msg::kRunEnd);
  text.append(msg::kRunEnd.name).append(runLabels).append(number(unixSeconds(run.ended))).append("\n");

  perTable(msg::kRowsCopied, [](const TableReport& r) { return std::to_string(r.outcome.copied); });
  perTable(msg::kRowsDeleted, [](const TableReport& r) { return std::to_string(r.outcome.deleted); });
  // A skipped database's tables count as left, since nothing was archived there.
  perTable(msg::kRowsLeft, [](const TableReport& r) {
    return std::string(r.state == TableState::Left || r.state == TableState::Skipped ? "1" : "0");
  });
  perTable(msg::kTableDuration, [&](const TableReport& r) { return number(seconds(r.outcome.elapsed)); });
  perTable(msg::kRowsPerSecond, [&](const TableReport& r) {
    const double elapsed = seconds(r.outcome.elapsed);
    // 500 rows in 2.5 s give 200. The guard keeps a zero duration from dividing into infinity or
    // NaN.
    return number(r.outcome.deleted == 0 || elapsed <= 0 ? 0.0 : static_cast<double>(r.outcome.deleted) / elapsed);
  });
  perTable(msg::kReplicaWait, [&](const TableReport& r) { return number(seconds(r.outcome.replicaWait)); });
  perTable(msg::kLoadWait, [&](const TableReport& r) { return number(seconds(r.outcome.loadWait)); });

  family(msg::kTableOutcome);
  for (const TableReport& r : reports) {
    for (TableState state : kStates) {
      text.append(msg::kTableOutcome.name).append("{").append(tableLabels(server, r.database, r.table));
      text.append(",outcome=\"").append(stateName(state)).append("\"} ").append(r.state == state ? "1" : "0");
      text.append("\n");
    }
  }

  family(msg::kLastSuccess);
  const double ended = unixSeconds(run.ended);
  // Example: a table that succeeded at 1000 and is left with rows now keeps 1000; if it succeeds
  // now it gets this run's end time.
  for (const TableReport& r : reports) {
    double at = 0;
    if (r.state == TableState::Archived || r.state == TableState::Nothing) {
      at = ended;
    } else if (auto old = previous.find({r.database, r.table}); old != previous.end()) {
      at = old->second;
    }  // else never succeeded: 0, as long ago as can be, so the age alert fires
    text.append(kLastSuccess).append("{").append(tableLabels(server, r.database, r.table)).append("} ");
    text.append(number(at)).append("\n");
  }
  return text;
}

namespace {

// The folder of `path`, where its temporary is made.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "m.prom" gives ".", "/m.prom" gives "/" and "/a/m.prom" gives "/a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

base::Status replaceFile(const std::string& path, std::string_view text) {
  // A fresh name of its own (mkstemp: O_CREAT|O_EXCL), so that nothing
  // planted in a shared folder under a name of ours redirects the write.
  std::string temp = path + ".tmp-XXXXXX";
  // The call fills in the X's in place, so temp holds the real name from here on. The temporary
  // lies beside the target because rename cannot cross file systems.
  OpenFile file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return systemError("open", temp);
  // Removes the temporary on every failure after its creation. The error is built as the argument,
  // before unlink can change errno.
  auto fail = [&temp](base::Error error) -> base::Status {
    ::unlink(temp.c_str());
    return error;
  };
  // mkstemp makes it 0600; the collector runs as another user.
  if (::fchmod(file.get(), 0644) != 0) return fail(systemError("chmod", temp));
  if (auto written = writeAll(file.get(), text); !written.ok())
    return fail(
        base::Error{base::fill(msg::kFileStepFailed, {{"step", "write"}, {"path", temp}, {"error", written.message()}})});
  // Flushed before the rename, or a crash could leave the final name on a file whose contents
  // never reached the disk.
  if (::fsync(file.get()) != 0) return fail(systemError("fsync", temp));
  if (!file.close()) return fail(systemError("close", temp));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    return fail(base::Error{base::fill(msg::kFileRenameFailed, {{"from", temp}, {"path", path}, {"error", why}})});
  }
  // The rename itself reaches the disk with its directory.
  OpenFile folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is ignored: the new file is already in place under its name.
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return {};
}

std::string readPreviousMetrics(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; then
  // only a regular file is read, and at most kMaxPreviousMetricsBytes of it.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return "";
  struct stat info {};
  // Asked of the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  std::string text;
  char buffer[65536];
  while (text.size() < kMaxPreviousMetricsBytes) {
    const size_t room = std::min(sizeof buffer, kMaxPreviousMetricsBytes - text.size());
    const ssize_t n = ::read(file.get(), buffer, room);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file, and the text read so far is returned.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void writeMetrics(const RunOutcome& run, const std::string& path, std::string_view server) {
  const LastSuccess previous = readLastSuccess(readPreviousMetrics(path), server);
  if (auto replaced = replaceFile(path, metricsText(run, previous, server)); !replaced.ok())
    base::printLine(base::fill(msg::kMetricsNotWritten, {{"error", replaced.message()}}));
}

void publishMetrics(const RunContext& context, const RunOutcome& run) {
  const base::ScopedOutput out = useOutput(context);
  auto selected = context.section();
  if (!selected.ok() || selected.value()->MetricsFile.empty()) return;
  writeMetrics(run, selected.value()->MetricsFile, serverLabel(*selected.value()));
}

// Left unescaped: serverLabels escapes it on writing, and readLastSuccess compares it with a value
// already unescaped.
std::string serverLabel(const ::config::ConnectInfo& info) { return info.Host + ":" + info.Port; }

}  // namespace archive
