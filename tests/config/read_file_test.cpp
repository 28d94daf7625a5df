/*
 * Runs config::readConfigFile against real files, directories and a device, and checks both the
 * decoded result and the exact error text. Each test works in a fresh temporary directory that the
 * fixture creates beforehand and removes afterwards. Failure cases go through a helper that turns
 * the result into a string, so accepted and refused files can share one table. The permission test
 * may fork, because root would not be stopped by the file's mode.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/db_config.h"

namespace {

namespace fs = std::filesystem;

class ReadConfigFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ can be
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "config_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overloads do not throw. Tests without a locked.yml make the permissions call
    // fail, and that is ignored.
    std::error_code ignored;
    fs::permissions(dir_ / "locked.yml", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Binary mode keeps the size equal to the content's length, which the cap test depends on. The
  // temporary stream closes at the end of its statement, so the file is complete before its path
  // is returned.
  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }

  // Success gets a text of its own, so it cannot be mistaken for an error with an empty message.
  std::string errorOf(const std::string& path) {
    auto result = config::readConfigFile(path);
    return result.ok() ? "<no error>" : result.message();
  }

  fs::path dir_;
};

TEST_F(ReadConfigFile, DecodesTheWholeFile) {
  // The long comment line comes before the settings, so a read that stopped after one buffer would
  // lose env and dev. The null in dbs is dropped: [a, ~, b] gives two names.
  std::string big(200000, '#');
  std::string path = write("db_config.yml", big + "\nenv: dev\ndev:\n  port: 3306\n  dbs: [a, ~, b]\n");
  auto cfg = config::readConfigFile(path);
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  EXPECT_EQ(cfg->Env, "dev");
  ASSERT_TRUE(cfg->Dev.has_value());
  EXPECT_EQ(cfg->Dev->Port, "3306");
  EXPECT_EQ(cfg->Dev->Dbs, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ReadConfigFile, PassesDecodeErrorsOn) {
  std::string path = write("db_config.yml", "env: dev\ndev:\n  dbs: db1\n");
  EXPECT_EQ(errorOf(path), "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `db1` into []string");
}

TEST_F(ReadConfigFile, EmptyFileGivesEmptyConfig) {
  auto cfg = config::readConfigFile(write("db_config.yml", ""));
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  EXPECT_EQ(cfg.value(), config::Config{});
}

// A directory can be opened but not read, hence "read" in its message where the others say "open".
// The path below plain.yml treats a regular file as a folder, and the empty path leaves nothing
// between "open " and the colon.
TEST_F(ReadConfigFile, ReadErrorsNameOperationPathAndCause) {
  std::string file = write("plain.yml", "env: dev\n");
  fs::create_directory(dir_ / "db_config.yml");
  std::string missing = (dir_ / "missing.yml").string();
  std::string directory = (dir_ / "db_config.yml").string();
  struct {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {directory, "read " + directory + ": is a directory"},
      {file + "/x.yml", "open " + file + "/x.yml: not a directory"},
      {"", "open : no such file or directory"},
      {"no/such/dir/db_config.yml", "open no/such/dir/db_config.yml: no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.path), c.error);
}

// A huge or never-ending file is refused without reading it whole.
TEST_F(ReadConfigFile, FilesOverTheCapAreRefused) {
  const std::string comment(1 << 20, '#');
  // The added text is 9 bytes, newline included, so 1048576 - 9 + 9 lands exactly on the cap. The
  // other file has 1048577 bytes, one too many.
  const std::string atCap = write("at_cap.yml", comment.substr(0, (1 << 20) - 9) + "\nenv: dev");
  const std::string overCap = write("over_cap.yml", comment + "\n");
  // /dev/zero never ends and reports no useful size, so the limit has to hold for the bytes
  // actually read.
  fs::create_symlink("/dev/zero", dir_ / "endless.yml");
  const std::string endless = (dir_ / "endless.yml").string();
  struct {
    std::string path;
    std::string error;
  } cases[] = {
      {atCap, "<no error>"},
      {overCap, "read " + overCap + ": the file is larger than 1048576 bytes; a configuration is far smaller"},
      {endless, "read " + endless + ": the file is larger than 1048576 bytes; a configuration is far smaller"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.path), c.error) << c.path;
  // Guards the arithmetic above: a shorter file would be accepted too and prove nothing about the
  // limit.
  EXPECT_EQ(fs::file_size(atCap), 1u << 20);
}

// Root opens every file, so as root the read runs in a child that has
// given up its privileges first.
TEST_F(ReadConfigFile, UnreadableFile) {
  std::string path = write("locked.yml", "env: dev\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string expected = "open " + path + ": permission denied";
  if (geteuid() != 0) {
    EXPECT_EQ(errorOf(path), expected);
    return;
  }
  // mkdtemp makes the directory private to its owner. Without search permission the child would be
  // denied at the directory, and the same message would appear without the file's own mode being
  // tested.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    constexpr uid_t kNobody = 65534;
    // The user id goes last, since changing groups needs the privileges that setuid gives up. The
    // child leaves by _exit so that it does not run the parent's cleanup or gtest's reporting.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    const std::string error = errorOf(path);
    const bool written = ::write(out[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
    _exit(written ? 0 : 4);
  }
  // While the parent holds the write end open, the loop below would never see the end of the data.
  close(out[1]);
  std::string error;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 3 means the privileges could not be dropped, 4 that the message was not written whole.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(error, expected);
}

}  // namespace
