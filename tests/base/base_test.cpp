/*
 * Checks how a process stops with a message, and how text is escaped, coloured, stamped, prefixed,
 * filled into messages and carried in errors. The stops end the whole process, so those cases run
 * them in a forked child and judge its wait status and what it wrote to standard error. The output
 * cases install outputs that keep text in memory and compare what arrived there. TZ and NO_COLOR
 * belong to the whole process, so the cases that depend on them set them before checking.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/escape.h"
#include "base/fatal.h"
#include "base/local_time.h"
#include "base/log_line.h"
#include "base/message.h"
#include "base/output.h"
#include "base/result.h"

namespace {

using namespace std::chrono;

struct Captured {
  // The raw value from waitpid: WEXITSTATUS means something only after WIFEXITED has proved true.
  int status;
  std::string err;
};

// Runs `body` in a child process and captures its standard error.
template <class F>
Captured inChild(F body) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // From here on whatever the child writes to descriptor 2 lands in the pipe.
    dup2(p[1], 2);
    close(p[0]);
    body();
    // Reached only if `body` returns; status 0 then fails the cases that want 2. _exit also skips
    // the exit handlers and buffered stdio the child inherited from the test process.
    _exit(0);
  }
  // The parent's own write end must go before the loop below: while it is open, read never reports
  // end of file and the loop would hang.
  close(p[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  // Waiting comes after reading to the end, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  return {status, err};
}

TEST(FatalStop, WritesPanicMessageWithTabbedLinesAndExitsTwo) {
  auto r = inChild([] { base::fatalStop("first line\nsecond line"); });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  // rfind from position 0 equal to 0 means "starts with"; what follows "thread " is left open
  // here.
  EXPECT_EQ(r.err.rfind("panic: first line\n\tsecond line\n\nthread ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("[running]:\n"), std::string::npos);
}

TEST(FatalStop, OnAnotherThreadEndsTheWholeProcessAtOnce) {
  auto r = inChild([] {
    std::thread t([] { base::fatalStop("dbList is nil"); });
    t.join();
    // Never reached: the stop does not return and waits for nothing.
    std::this_thread::sleep_for(seconds(5));
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  // Tells the two outcomes apart: had the stop ended only its own thread, join would return and
  // the child would leave with 0 after the sleep.
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  EXPECT_EQ(r.err.rfind("panic: dbList is nil\n\n", 0), 0u) << r.err;
}

// A message that quotes outside text cannot send a control sequence from
// the report; its line breaks stay line breaks, each followed by a tab.
TEST(FatalStop, EscapesControlCharactersOfTheMessage) {
  auto r = inChild([] { base::fatalStop("bad \x1b[2J value\nnext\rline\x07"); });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  EXPECT_EQ(r.err.rfind("panic: bad \\x1b[2J value\n\tnext\\rline\\x07\n\nthread ", 0), 0u) << r.err;
  // No raw escape byte may remain anywhere, the trace after the message included.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

// A configuration that cannot be used: the message alone, exit status 2.
TEST(ConfigurationStop, WritesThePanicLineWithoutATraceAndExitsTwo) {
  auto r = inChild([] {
    std::thread t([] { base::configurationStop("config.Env is not valid\nsecond"); });
    t.join();
    std::this_thread::sleep_for(seconds(5));
  });
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 2);
  // Compares the whole text, not just its start, so a trace after the blank line would fail the
  // case.
  EXPECT_EQ(r.err, "panic: config.Env is not valid\n\tsecond\n\n");
}

TEST(Escaped, ControlCharactersBecomeEscapesAndTheRestStays) {
  struct Case {
    // Strings rather than char pointers, so that a case can hold a NUL byte: "nul\0byte" is built
    // with its length, 3 + 1 + 4 = 8.
    std::string text, want;
  } cases[] = {
      {"plain text, 'quotes' \"too\" and \\", "plain text, 'quotes' \"too\" and \\"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[31mred\x1b[0m\x07\x7f", "\\x1b[31mred\\x1b[0m\\x07\\x7f"},
      // C1 controls as UTF-8 (CSI is U+009B); other UTF-8 and stray bytes stay.
      {"\xc2\x9b" "31m \xc2\x80", "\\xc2\\x9b31m \\xc2\\x80"},
      {"\xc2\xa0 caf\xc3\xa9 \xe4\xb8\xad \xff \xc2", "\xc2\xa0 caf\xc3\xa9 \xe4\xb8\xad \xff \xc2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::escaped(c.text), c.want) << c.text;
}

// NO_COLOR set to anything, the empty text included, turns the colours off.
TEST(Colours, OffWhenNoColorIsSetToAnything) {
  unsetenv("NO_COLOR");
  EXPECT_TRUE(base::coloursOn());
  EXPECT_EQ(base::colourCode(base::colour::Green), "\x1b[32m");
  for (const char* value : {"1", "", "0", "false"}) {
    // The setting changes within one process, so the answer has to follow the environment at each
    // call and not be remembered from the first.
    setenv("NO_COLOR", value, 1);
    EXPECT_FALSE(base::coloursOn()) << "NO_COLOR=" << value;
    EXPECT_EQ(base::colourCode(base::colour::Green), "") << "NO_COLOR=" << value;
  }
  unsetenv("NO_COLOR");
}

TEST(LogLine, PrefixesCarriageReturnStampAndEndsWithOneLineFeed) {
  // Pins the zone, so that the 4 h 3 min 9 s added to midnight UTC read 04:03:09 in the stamp.
  setenv("TZ", "UTC", 1);
  tzset();
  base::SysTime at = sys_days(year(2026) / 1 / 5) + hours(4) + minutes(3) + seconds(9);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"hello", "\r\n2026/01/05 04:03:09 hello\n"},
      {"ends\n", "\r\n2026/01/05 04:03:09 ends\n"},
      {"two\nlines", "\r\n2026/01/05 04:03:09 two\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::formatLogLine(at, c.text), c.want);
}

// Keeps what it is given, per descriptor.
struct Capture : base::Output {
  std::string out, err;
  // Descriptor 2 goes to `err`, every other one to `out`.
  void write(int fd, std::string_view text) override { (fd == 2 ? err : out).append(text); }
};

TEST(Output, AScopedOutputTakesThisThreadsLinesAndTheOneBeforeComesBack) {
  Capture outer, inner;
  {
    base::ScopedOutput a(outer);
    base::printLine("one");
    {
      base::ScopedOutput b(inner);
      base::printRaw("two");
      base::printErr("three");
      // Another thread keeps its own output until it installs one.
      std::thread([] { EXPECT_EQ(&base::currentOutput(), &base::standardOutput()); }).join();
    }
    // The inner scope has ended, so this goes to `outer` again.
    base::printErr("four");
  }
  EXPECT_EQ(outer.out, "one\n");
  EXPECT_EQ(outer.err, "four");
  EXPECT_EQ(inner.out, "two");
  EXPECT_EQ(inner.err, "three");
  EXPECT_EQ(&base::currentOutput(), &base::standardOutput());
}

// A final line feed opens no new line, so "a\nb\n" gets two prefixes, not three. A leading "\r\n",
// as log lines have, goes out before the first prefix.
TEST(Output, APrefixedOutputStartsEveryLineWithItsPrefixInOneWrite) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"index: 3, rows\n", "shop2: index: 3, rows\n"},
      {"a\nb\n", "shop2: a\nshop2: b\n"},
      {"\r\n2026/12/20 04:00:01 file.cpp:12\n[1ms] SELECT 1\n",
       "\r\nshop2: 2026/12/20 04:00:01 file.cpp:12\nshop2: [1ms] SELECT 1\n"},
      {"no line feed", "shop2: no line feed"},
      // Lines that name their database first are not prefixed twice; a
      // longer name that merely starts alike is.
      {"shop2: chunked archive\nindex: 0\n", "shop2: chunked archive\nshop2: index: 0\n"},
      {"a\nshop2: b\n", "shop2: a\nshop2: b\n"},
      {"shop22: x\nshop2:y\n", "shop2: shop22: x\nshop2: shop2:y\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    struct Count : Capture {
      int writes = 0;
      void write(int fd, std::string_view text) override {
        ++writes;
        Capture::write(fd, text);
      }
    } to;
    base::PrefixedOutput prefixed(to, "shop2: ");
    prefixed.write(1, c.text);
    EXPECT_EQ(to.out, c.want);
    // Holds for the empty text too, which is still passed on as one write.
    EXPECT_EQ(to.writes, 1);
  }
}

// A name may occur more than once: with a = 1 and b = 2, "{a}{b}-{a}" gives "12-1". In "{{x}}"
// only the inner pair is the hole, which leaves "{X}".
TEST(MessageFill, PutsEachValueIntoItsNamedHoleOnce) {
  const struct {
    const char* format;
    std::initializer_list<base::Hole> holes;
    const char* text;
  } cases[] = {
      {"no {table} data", {{"table", "orders"}}, "no orders data"},
      {"{a}{b}-{a}", {{"a", "1"}, {"b", "2"}}, "12-1"},
      {"plain text", {{"x", "unused"}}, "plain text"},
      {"", {}, ""},
      {"{x}", {{"x", ""}}, ""},
      // Values are not filled again, and braces that name no hole stay.
      {"{x}!", {{"x", "{x}{y}"}, {"y", "Y"}}, "{x}{y}!"},
      {"{unknown} {x} {", {{"x", "X"}}, "{unknown} X {"},
      {"{{x}}", {{"x", "X"}}, "{X}"},
      {"}{x", {{"x", "X"}}, "}{x"},
      {"添加定时任务出错: {error}\n", {{"error", "bad"}}, "添加定时任务出错: bad\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::fill(c.format, c.holes), c.text) << c.format;
}

TEST(Errors, TheServersNumberGoesThroughStatusResultAndAQuotingLine) {
  // The server's number is a field of its own, beside the text that happens to repeat it.
  const base::Error server{"Error 1213 (40001): Deadlock found", base::Code::Server, 1213u};
  const base::Status status = server;
  EXPECT_EQ(status.error().serverErrno, 1213u);
  EXPECT_EQ(status.code(), base::Code::Server);
  const base::Result<int> result = status.error();
  EXPECT_EQ(result.error().serverErrno, 1213u);
  // The new text comes from the second argument and the number from the quoted error; the code
  // does not carry over but turns from Server into Failed.
  const base::Error line = base::quoting(result.error(), "chunk read failed: " + result.message());
  EXPECT_EQ(line.text, "chunk read failed: Error 1213 (40001): Deadlock found");
  EXPECT_EQ(line.code, base::Code::Failed);
  EXPECT_EQ(line.serverErrno, 1213u);
  // An error of this program's own names no server number, even when its
  // text looks like a server's.
  const base::Status own = base::Error{"Error 1213 (40001): not the server's"};
  EXPECT_EQ(own.error().serverErrno, std::nullopt);
}

TEST(LocalTime, OffsetFollowsTheZoneAtThatWallTime) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Offsets are seconds east of UTC: 3600 in January, 7200 in July under summer time.
  EXPECT_EQ(base::localOffsetAt({2025, 1, 15, 12, 0, 0, 0}), 3600);
  EXPECT_EQ(base::localOffsetAt({2025, 7, 15, 12, 0, 0, 0}), 7200);
  // Also leaves the process in UTC for whatever runs after this case.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(base::localOffsetAt({2025, 7, 15, 12, 0, 0, 0}), 0);
}

}  // namespace
