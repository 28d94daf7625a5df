#include <gtest/gtest.h>
#include <sys/stat.h>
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
    std::string pattern = (fs::temp_directory_path() / "config_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "locked.yml", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }

  std::string errorOf(const std::string& path) {
    auto result = config::readConfigFile(path);
    return result.ok() ? "<no error>" : result.message();
  }

  fs::path dir_;
};

TEST_F(ReadConfigFile, DecodesTheWholeFile) {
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
  const std::string atCap = write("at_cap.yml", comment.substr(0, (1 << 20) - 9) + "\nenv: dev");
  const std::string overCap = write("over_cap.yml", comment + "\n");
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
  EXPECT_EQ(fs::file_size(atCap), 1u << 20);
}

TEST_F(ReadConfigFile, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = write("locked.yml", "env: dev\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_EQ(errorOf(path), "open " + path + ": permission denied");
}

}  // namespace
