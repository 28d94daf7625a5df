// A section's own keys: one that this version does not know is named and
// ignored, never a stop; a database listed twice is; the password read from
// password_file, and every file that may not hold one refused by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

#include "config/db_config.h"
#include "config/password_file.h"
#include "support/process.h"

namespace {

// The keys in the order the warning prints them. A key added to the section has to be added here
// as well, or every case that expects a warning fails.
const std::string kKnown =
    "host, port, name, password, password_file, dbs, tls, server_public_key, timeouts, archive, metrics_file";

// An empty list stands both for a section without warnings and for one the file does not have.
struct IgnoredCase {
  const char* name;
  const char* yaml;
  std::vector<std::string> prod, dev;  // the warnings of each section
};
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class UnknownSectionKeys : public testing::TestWithParam<IgnoredCase> {};

// Unknown keys must leave the decode successful, with the warnings carried along in the section
// itself. The lists are compared whole, so an extra warning or a different order fails as well.
TEST_P(UnknownSectionKeys, AreNamedAndIgnored) {
  auto cfg = config::decodeConfig(GetParam().yaml);
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  EXPECT_EQ(cfg->Prod ? cfg->Prod->Ignored.warnings : std::vector<std::string>{}, GetParam().prod);
  EXPECT_EQ(cfg->Dev ? cfg->Dev->Ignored.warnings : std::vector<std::string>{}, GetParam().dev);
}

// The place is the section and key joined by a dot, such as prod.db, already quoted and escaped
// where the key needs it.
std::string warning(const std::string& place) {
  return "config: " + place + " is not a known key; ignored (known: " + kKnown + ")";
}

// Warnings follow the order of the file: metrics_fille comes before db. EachSectionItsOwn puts a
// wrong key in both sections and expects each warning with its own section, whichever one env
// selects; its Host also shows that case matters. In AControlCharacterIsEscaped the YAML escape
// decodes to a real escape byte, which the warning must print as visible text and not send raw to
// a terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownSectionKeys,
    testing::Values(
        IgnoredCase{"KnownKeysOnly",
                    "env: prod\nprod:\n  host: h\n  port: 1\n  name: n\n  password: p\n  dbs: [a]\n"
                    "  metrics_file: m\n  server_public_key: k\n  password_file: ~\n",
                    {}, {}},
        IgnoredCase{"MisspelledPassword", "env: prod\nprod:\n  host: h\n  pasword: secret\n  dbs: [a]\n",
                    {warning("prod.pasword")}, {}},
        IgnoredCase{"SeveralInOrder", "env: prod\nprod:\n  metrics_fille: m\n  db: [a]\n  host: h\n",
                    {warning("prod.metrics_fille"), warning("prod.db")}, {}},
        IgnoredCase{"EachSectionItsOwn", "env: dev\ndev:\n  Host: h\nprod:\n  hots: h\n", {warning("prod.hots")},
                    {warning("dev.Host")}},
        IgnoredCase{"AControlCharacterIsEscaped", "env: prod\nprod:\n  \"ho\\x1bst\": h\n",
                    {warning("prod.\"ho\\x1bst\"")}, {}},
        IgnoredCase{"TopKeysStayQuiet", "env: prod\nversion: 2\nprod:\n  host: h\n", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One of the two configs carries a warning and they must still be equal, so comparing configs has
// to leave the warnings out. The misspelled key must not be taken for the password either. A plain
// TEST can share the suite's name because the parameterized one is registered with the prefix
// Cases/.
TEST(UnknownSectionKeys, LeaveTheSectionsValueAsItWas) {
  auto with = config::decodeConfig("env: prod\nprod:\n  host: h\n  pasword: x\n");
  auto without = config::decodeConfig("env: prod\nprod:\n  host: h\n");
  ASSERT_TRUE(with.ok() && without.ok());
  EXPECT_EQ(with.value(), without.value());
  EXPECT_EQ(with->Prod->Password, "");
}

struct DbsCase {
  const char* name;
  std::vector<std::string> dbs;
  const char* error;  // "" when accepted
};
void PrintTo(const DbsCase& c, std::ostream* os) { *os << c.name; }

class DatabaseList : public testing::TestWithParam<DbsCase> {};

// The list is set by hand, so the check is tested apart from decoding. The section name passed in
// is what the message puts before ".dbs".
TEST_P(DatabaseList, ARepeatedDatabaseStops) {
  config::ConnectInfo info;
  info.Dbs = GetParam().dbs;
  auto st = config::checkDatabaseList(info, "prod");
  if (*GetParam().error == '\0') {
    EXPECT_TRUE(st.ok()) << st.message();
  } else {
    EXPECT_EQ(st.message(), GetParam().error);
  }
}

// TwiceInARow repeats two names. Going through a, b, b, a, the second b is met before the second
// a, so b is the one reported. Names that differ only in case count as different databases.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseList,
    testing::Values(DbsCase{"None", {}, ""}, DbsCase{"Distinct", {"shop1", "shop2"}, ""},
                    DbsCase{"CaseKeepsThemApart", {"CaseDb", "casedb"}, ""},
                    DbsCase{"Twice",
                            {"shop1", "shop2", "shop1"},
                            "config: prod.dbs lists the database \"shop1\" more than once; each database is archived "
                            "once a run"},
                    DbsCase{"TwiceInARow",
                            {"a", "b", "b", "a"},
                            "config: prod.dbs lists the database \"b\" more than once; each database is archived "
                            "once a run"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseList, AMissingOneIsNamed) {
  EXPECT_EQ(config::noDatabasesText("prod"), "config: prod.dbs is missing or empty: no database to archive");
}

// Exactly one of want and error is set, and a non-null error is what selects the refusal branch.
// With no content the file is not created and the mode is unused.
struct PasswordCase {
  const char* name;
  const char* content;  // nullptr: no file at all
  mode_t mode;
  const char* want;   // the password, when read
  const char* error;  // the refusal, when refused
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordFile : public testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordFile, ReadsTheFirstLineOfAPrivateFile) {
  const PasswordCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/db-password";
  if (c.content != nullptr) {
    dir.write("db-password", std::string(c.content, c.content + std::char_traits<char>::length(c.content)));
    // Setting the mode after the file is written makes it exact whatever the umask, and lets a
    // case have no write permission at all.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  }
  config::ConnectInfo info;
  info.PasswordFile = path;
  // The result has two layers: whether the reading succeeded, and inside that an optional that is
  // empty when no password_file was given. Both are checked before the password is used.
  auto password = config::passwordFromFile(info);
  if (c.error != nullptr) {
    ASSERT_FALSE(password.ok()) << password.value().value_or("");
    EXPECT_EQ(password.message(), c.error);
    // Errors may name the file but not the folder it lies in.
    EXPECT_EQ(password.message().find(dir.path()), std::string::npos) << "names the folder";
    return;
  }
  ASSERT_TRUE(password.ok()) << password.message();
  ASSERT_TRUE(password->has_value());
  EXPECT_EQ(*password.value(), c.want);
}

// Only the line end is cut off, be it \n or \r\n: " spaced pw \nsecond line\n" gives " spaced pw "
// with both spaces kept. Characters that have a meaning in URLs come through unchanged. 0640 and
// 0604 each add a single read bit, for group and for others, and either is enough for a refusal,
// while 0400 shows that the owner needs no write permission.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFile,
    testing::Values(
        PasswordCase{"Good", "s3cret:@/?&\n", 0600, "s3cret:@/?&", nullptr},
        PasswordCase{"OwnerReadOnly", "pw\n", 0400, "pw", nullptr},
        PasswordCase{"WithoutLineEnd", "pw", 0600, "pw", nullptr},
        PasswordCase{"CrLfLineEnd", "pw\r\n", 0600, "pw", nullptr},
        PasswordCase{"OnlyTheFirstLine", " spaced pw \nsecond line\n", 0600, " spaced pw ", nullptr},
        PasswordCase{"GroupReadable", "pw\n", 0640, nullptr,
                     "password_file db-password: permissions 0640 are too open: a password file must not be "
                     "accessible by group or others (chmod 600 db-password)"},
        PasswordCase{"WorldReadable", "pw\n", 0604, nullptr,
                     "password_file db-password: permissions 0604 are too open: a password file must not be "
                     "accessible by group or others (chmod 600 db-password)"},
        PasswordCase{"Missing", nullptr, 0, nullptr, "password_file db-password: no such file or directory"},
        PasswordCase{"Empty", "", 0600, nullptr,
                     "password_file db-password: the file is empty: its first line is the password"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is private and readable, so the conflict between the two keys is the only reason left
// to stop.
TEST(PasswordFile, BothKeysStop) {
  testsupport::TempDir dir;
  dir.write("pw", "pw\n");
  config::ConnectInfo info;
  info.Password = "inline";
  info.PasswordFile = dir.path() + "/pw";
  auto password = config::passwordFromFile(info);
  ASSERT_FALSE(password.ok());
  EXPECT_EQ(password.message(), "config: the section has both password and password_file; give one of them");
}

TEST(PasswordFile, AFolderIsRefused) {
  testsupport::TempDir dir;
  auto password = config::readPasswordFile(dir.path());
  ASSERT_FALSE(password.ok());
  // The expected name is what follows the last slash, so a folder /tmp/abc would be reported as
  // abc.
  EXPECT_EQ(password.message(), "password_file " + dir.path().substr(dir.path().rfind('/') + 1) +
                                    ": not a regular file");
}

// Without the key the call succeeds and returns no value, even though an inline password is set. A
// caller must therefore look at the optional, not just at ok(), and take the inline password from
// the section.
TEST(PasswordFile, NoneWithoutTheKey) {
  config::ConnectInfo info;
  info.Password = "inline";
  auto password = config::passwordFromFile(info);
  ASSERT_TRUE(password.ok());
  EXPECT_FALSE(password->has_value());
}

// Decoding only stores the path as text; the test creates no such file.
TEST(PasswordFile, IsASectionKey) {
  auto cfg = config::decodeConfig("env: prod\nprod:\n  password_file: /run/credentials/db-archiver.service/db\n");
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  EXPECT_EQ(cfg->Prod->PasswordFile, "/run/credentials/db-archiver.service/db");
  EXPECT_TRUE(cfg->Prod->Ignored.warnings.empty());
}

}  // namespace

namespace {

// An access list in the form the kernel keeps it (system.posix_acl_access).
struct AclEntry {
  // The permission is the usual bit set, where 4 is read. The id matters only for a kUser entry;
  // the others pass 0.
  uint16_t tag, perm;
  uint32_t id;
};
// These are the kernel's own tag values. It accepts a list only with its entries in this order,
// and a list with a named user must have a mask.
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;

// The result is a 4-byte header holding the version, 2, then 8 bytes for each entry. An entry
// {kUser, 4, 1000} becomes 02 00 04 00 E8 03 00 00.
std::string aclBytes(std::initializer_list<AclEntry> entries) {
  std::string bytes = {2, 0, 0, 0};
  // Writes the low byte first by shifting, so the layout is little-endian on any machine and has
  // no padding.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

struct AclCase {
  const char* name;
  std::vector<AclEntry> entries;
  // What counts is the permission left after the mask. Another user with 4 under mask 4 can read,
  // so the file is refused; with mask 0 the same entry grants nothing and the file is accepted. A
  // group entry with 4 under mask 4 is refused too.
  bool accepted;
};
void PrintTo(const AclCase& c, std::ostream* os) { *os << c.name; }

class PasswordFileAcl : public testing::TestWithParam<AclCase> {};

TEST_P(PasswordFileAcl, OnlyItsOwnerAndThisUserMayRead) {
  testsupport::TempDir dir;
  dir.write("db-password", "pw\n");
  const std::string path = dir.path() + "/db-password";
  // The mode has to be set before the list. Once a list with a mask exists, the group bits of the
  // mode stand for that mask, so a later chmod would change it.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  std::string acl = aclBytes({});
  // An initializer_list cannot be built from a vector, so each entry is encoded alone and its
  // 4-byte header cut off. Five entries give 4 + 5 * 8 = 44 bytes.
  for (const AclEntry& e : GetParam().entries) acl += aclBytes({e}).substr(4);
  // Not every file system supports access lists, so failing to set one skips the case instead of
  // failing it.
  if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  // With the list in place ThisUser's file shows mode 0440, which looks open to the group.
  // Accepting it takes a look at the entries, not just at the mode bits.
  auto password = config::readPasswordFile(path);
  if (GetParam().accepted) {
    ASSERT_TRUE(password.ok()) << password.message();
    EXPECT_EQ(password.value(), "pw");
  } else {
    ASSERT_FALSE(password.ok());
    // Only the start of the message is fixed here; the reason that follows is left open.
    EXPECT_TRUE(password.message().starts_with("password_file db-password: ")) << password.message();
  }
}

// As systemd hands a credential to a service's user: an entry for that
// user, the file's mode 0440 by the list's mask.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFileAcl,
    testing::Values(
        AclCase{"ThisUser",
                {{kUserObj, 4, 0}, {kUser, 4, ::geteuid()}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 0, 0}},
                true},
        AclCase{"AnotherUser",
                {{kUserObj, 4, 0}, {kUser, 4, ::geteuid() + 4242}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 0, 0}},
                false},
        AclCase{"TheGroup", {{kUserObj, 4, 0}, {kGroupObj, 4, 0}, {kMask, 4, 0}, {kOther, 0, 0}}, false},
        AclCase{"AnotherUserMaskedOut",
                {{kUserObj, 4, 0}, {kUser, 4, ::geteuid() + 4242}, {kGroupObj, 0, 0}, {kMask, 0, 0}, {kOther, 0, 0}},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
