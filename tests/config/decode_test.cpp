/*
 * Pins what decodeConfig makes of YAML text, down to the exact wording of its errors. Most tests
 * are tables: a case holds the text and the expected Config or message, and goes through `decoded`
 * when it should succeed or `errorOf` when it should fail. The error tables share one test and are
 * split by stage: syntax, repeated keys, values of the wrong kind, and NUL bytes. Line numbers in
 * the expected messages count from the top of the case's own text, so adding a line to a case
 * shifts them. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/db_config.h"
#include "support/case_name.h"

namespace {

using config::Config;
using config::ConnectInfo;

// The decoded Config, or a failure naming the error text.
Config decoded(std::string_view yaml) {
  auto result = config::decodeConfig(yaml);
  if (!result.ok()) {
    // ADD_FAILURE marks the test failed but lets it go on; the ASSERT macros return void and can't
    // be used in a function that returns a Config. The caller then compares against an empty
    // Config.
    ADD_FAILURE() << "unexpected error: " << result.message() << "\nfor:\n" << yaml;
    return {};
  }
  return result.value();
}

// A text that decodes gives "<no error>", which no expected message equals, so wrongly accepted
// input fails with a readable difference.
std::string errorOf(std::string_view yaml) {
  auto result = config::decodeConfig(yaml);
  return result.ok() ? "<no error>" : result.message();
}

// Fills the fields by position, so the order has to follow ConnectInfo's declaration; fields
// without a parameter here stay empty.
ConnectInfo connect(std::string host, std::string name, std::string password, std::string port,
                 std::vector<std::string> dbs) {
  return ConnectInfo{std::move(host), std::move(name), std::move(password), std::move(port), std::move(dbs), {}};
}

// The sections mix styles on purpose: a plain and a quoted port both end up as text, the comment
// behind the host is dropped, the quoted password keeps its `: `, and the names come once as a
// block list and once as a flow list.
TEST(DecodeConfig, ReadsATypicalFile) {
  Config cfg = decoded(
      "env: prod\n"
      "dev:\n"
      "  host: 127.0.0.1\n"
      "  name: root\n"
      "  password: secret\n"
      "  port: 3306\n"
      "  dbs:\n"
      "    - app_dev\n"
      "prod:\n"
      "  host: db.internal   # primary\n"
      "  name: archiver\n"
      "  password: \"p@ss: word\"\n"
      "  port: \"3307\"\n"
      "  dbs: [shop_a, shop_b, shop_c]\n");
  // The extra parentheses keep the preprocessor from splitting the braced Config at its commas
  // into further macro arguments.
  EXPECT_EQ(cfg, (Config{"prod", connect("127.0.0.1", "root", "secret", "3306", {"app_dev"}),
                         connect("db.internal", "archiver", "p@ss: word", "3307", {"shop_a", "shop_b", "shop_c"})}));
}

// The server's public key file is kept as written, in the section it is in.
TEST(DecodeConfig, ReadsTheServersPublicKey) {
  // The path has a blank inside and no quotes, and must survive whole.
  Config cfg = decoded(
      "env: prod\n"
      "prod:\n"
      "  host: db.internal\n"
      "  server_public_key: /etc/db-archiver/mysql key.pem\n"
      "dev:\n"
      "  host: h\n");
  ASSERT_TRUE(cfg.Prod && cfg.Dev);
  EXPECT_EQ(cfg.Prod->ServerPublicKey, "/etc/db-archiver/mysql key.pem");
  EXPECT_EQ(cfg.Dev->ServerPublicKey, "");
}

struct TextCase {
  const char* written;  // the value as it stands after "password:"
  const char* text;
};

// Going through std::string prints escaped text alone; for a `const char*` gtest would add the
// pointer's address, which changes from run to run.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.written)) << " -> " << testing::PrintToString(std::string(c.text));
}

class TextValue : public testing::TestWithParam<TextCase> {};

// Every scalar is kept as written: nothing is converted, quotes are removed
// and their escapes resolved, blanks around a plain value dropped; a null
// leaves the field empty.
TEST_P(TextValue, IsKeptAsWritten) {
  // The port line after the value shows that the value ends where it should: an empty `written`
  // must give a null password and not swallow the next line.
  Config cfg = decoded(std::string("dev:\n  password: ") + GetParam().written + "\n  port: 1\n");
  ASSERT_TRUE(cfg.Dev.has_value());
  EXPECT_EQ(cfg.Dev->Password, GetParam().text);
  EXPECT_EQ(cfg.Dev->Port, "1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextValue,
    testing::Values(TextCase{"3306", "3306"}, TextCase{"\"3306\"", "3306"}, TextCase{"0123", "0123"},
                    TextCase{"true", "true"}, TextCase{"no", "no"}, TextCase{"1e3", "1e3"},
                    TextCase{"0x1F", "0x1F"}, TextCase{"-0", "-0"}, TextCase{".inf", ".inf"},
                    TextCase{"2024-01-02", "2024-01-02"}, TextCase{"1_000", "1_000"},
                    TextCase{"  spaced out   ", "spaced out"}, TextCase{"a#b", "a#b"},
                    TextCase{"pw # comment", "pw"}, TextCase{"'it''s'", "it's"},
                    TextCase{"\"tab\\there \\u00e9\\x41\"", "tab\there \xC3\xA9" "A"},
                    TextCase{"\"\"", ""}, TextCase{"'~'", "~"}, TextCase{"\"null\"", "null"},
                    TextCase{"!!str ~", "~"}, TextCase{"!!int 3306", "3306"}, TextCase{"", ""},
                    TextCase{"~", ""}, TextCase{"null", ""}, TextCase{"Null", ""}, TextCase{"NULL", ""},
                    TextCase{"!!null", ""}, TextCase{"\xE5\xAF\x86\xE7\xA0\x81", "\xE5\xAF\x86\xE7\xA0\x81"}),
    [](const testing::TestParamInfo<TextCase>& p) { return testsupport::caseName(p.index, p.param.written); });

// A `want` of `{}` is a Config with an empty env and neither section set.
struct DocCase {
  const char* name;
  const char* yaml;
  Config want;
};

void PrintTo(const DocCase& c, std::ostream* os) { *os << c.name; }

class Document : public testing::TestWithParam<DocCase> {};

TEST_P(Document, Decodes) { EXPECT_EQ(decoded(GetParam().yaml), GetParam().want); }

// A null section stays unset, but `{}` gives a section that is present with empty fields. In a
// list of names nulls are skipped, while `'null'` and `""` are kept as text. Reading ends with the
// first document, so the broken text after `---` raises no error. `<<` is treated as an unknown
// key, which is why dev's host stays empty in the merge case. `~`, `null` and `""` count as three
// different keys, since keys are compared by their text.
INSTANTIATE_TEST_SUITE_P(
    Cases, Document,
    testing::Values(
        DocCase{"Empty", "", {}}, DocCase{"OnlyBlanks", "  \n\n\t\n", {}},
        DocCase{"OnlyComments", "# db_config.yml\n  # nothing yet\n", {}}, DocCase{"NullDocument", "~\n", {}},
        DocCase{"NullSections", "env: dev\ndev: ~\nprod:\n", {"dev", std::nullopt, std::nullopt}},
        DocCase{"EmptySection", "dev: {}\n", {"", ConnectInfo{}, std::nullopt}},
        DocCase{"NullDbs", "dev:\n  dbs: ~\n", {"", ConnectInfo{}, std::nullopt}},
        DocCase{"EmptyDbs", "dev:\n  dbs: []\n", {"", ConnectInfo{}, std::nullopt}},
        DocCase{"NullDbsEntriesSkipped",
                "dev:\n  dbs: [db1, ~, db2]\n",
                {"", connect("", "", "", "", {"db1", "db2"}), std::nullopt}},
        DocCase{"NullBlockEntriesSkipped",
                "dev:\n  dbs:\n    -\n    - db1\n    - null\n    - 'null'\n    - \"\"\n",
                {"", connect("", "", "", "", {"db1", "null", ""}), std::nullopt}},
        DocCase{"ScalarEntriesAsText",
                "dev:\n  dbs: [3306, true, 0123]\n",
                {"", connect("", "", "", "", {"3306", "true", "0123"}), std::nullopt}},
        DocCase{"OnlyFirstDocument",
                "env: dev\n---\nenv: prod\n: : [ broken\n",
                {"dev", std::nullopt, std::nullopt}},
        DocCase{"LeadingMarkerOpensTheFirstDocument", "---\nenv: dev\n---\nenv: prod\n", {"dev", std::nullopt, std::nullopt}},
        DocCase{"DocumentEndMarker", "env: dev\n...\nenv: prod\n", {"dev", std::nullopt, std::nullopt}},
        DocCase{"UnknownKeysIgnored",
                "env: dev\nversion: 2\nextra: [1, {a: b}]\ndev:\n  host: h\n  timeout: {s: 3}\n  charset: [x]\n",
                {"dev", connect("h", "", "", "", {}), std::nullopt}},
        DocCase{"KeysMatchExactly",
                "Env: dev\nDEV:\n  host: h\ndev:\n  Host: H\n  DBS: [x]\n",
                {"", ConnectInfo{}, std::nullopt}},
        DocCase{"QuotedKeysMatch", "\"env\": dev\n'dev': {\"host\": h}\n", {"dev", connect("h", "", "", "", {}), std::nullopt}},
        DocCase{"OtherSectionMayBeIncomplete",
                "env: dev\ndev:\n  host: h\n  name: n\n  password: p\n  port: 1\n  dbs: [a]\nprod:\n  host: only\n",
                {"dev", connect("h", "n", "p", "1", {"a"}), connect("only", "", "", "", {})}},
        DocCase{"Aliases",
                "dev: &both\n  host: h\n  dbs: &list [a, b]\nprod: *both\n",
                {"", connect("h", "", "", "", {"a", "b"}), connect("h", "", "", "", {"a", "b"})}},
        DocCase{"MergeKeyIsAnUnknownKey",
                "base: &b\n  host: h\ndev:\n  <<: *b\n  port: 1\n",
                {"", connect("", "", "", "1", {}), std::nullopt}},
        DocCase{"NullKeysAreNotDuplicatesOfEachOther", "~: 1\nnull: 2\n\"\": 3\nenv: dev\n", {"dev", std::nullopt, std::nullopt}},
        DocCase{"FlowStyle", "{env: prod, prod: {host: h, dbs: [a]}}", {"prod", std::nullopt, connect("h", "", "", "", {"a"})}},
        DocCase{"CrLfLines", "env: dev\r\ndev:\r\n  port: 3306\r\n", {"dev", connect("", "", "", "3306", {}), std::nullopt}},
        DocCase{"ByteOrderMark", "\xEF\xBB\xBF" "env: dev\n", {"dev", std::nullopt, std::nullopt}},
        DocCase{"Directive", "%YAML 1.2\n---\nenv: dev\n", {"dev", std::nullopt, std::nullopt}}),
    [](const testing::TestParamInfo<DocCase>& p) { return std::string(p.param.name); });

struct ErrorCase {
  const char* name;
  const char* yaml;
  // The whole message, compared exactly, line breaks and indentation included.
  const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Shared by the four tables below; each instantiation's prefix goes into the test name, so case
// names need to differ only within one table.
class DecodeError : public testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeError, HasExactMessage) { EXPECT_EQ(errorOf(GetParam().yaml), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(
    WrongKind, DecodeError,
    testing::Values(
        ErrorCase{"SingleNameForDbs",
                  "env: dev\ndev:\n  host: 127.0.0.1\n  name: root\n  password: pw\n  port: 3306\n  dbs: db1\n",
                  "yaml: unmarshal errors:\n  line 7: cannot unmarshal !!str `db1` into []string"},
        ErrorCase{"MappingForDbs", "dev:\n  dbs: {a: 1}\n",
                  "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into []string"},
        ErrorCase{"SequenceForText", "dev:\n  host:\n    - a\n",
                  "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string"},
        ErrorCase{"MappingForText", "env: {a: b}\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
        ErrorCase{"CollectionEntryInDbs", "dev:\n  dbs:\n    - a\n    - [b]\n    - {c: d}\n",
                  "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!seq into string\n"
                  "  line 5: cannot unmarshal !!map into string"},
        ErrorCase{"ScalarForSection", "env: dev\ndev: localhost\n",
                  "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `localhost` into db.ConnectInfo"},
        ErrorCase{"SequenceForSection", "prod:\n  - host: h\n",
                  "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into db.ConnectInfo"},
        ErrorCase{"ScalarForFile", "hello\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into db.Config"},
        ErrorCase{"SequenceForFile", "\n- env: dev\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into db.Config"},
        ErrorCase{"CollectionKey", "? [a]\n: 1\nenv: dev\n",
                  "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
        ErrorCase{"LongValueCut", "dev:\n  dbs: abcdefghijk\n",
                  "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abcdefg...` into []string"},
        ErrorCase{"TenBytesNotCut", "dev:\n  dbs: abcdefghij\n",
                  "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `abcdefghij` into []string"},
        ErrorCase{"AllProblemsInOrder",
                  "env: [dev]\ndev:\n  host: {h: 1}\n  dbs: one\nprod: two\n",
                  "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string\n"
                  "  line 3: cannot unmarshal !!map into string\n"
                  "  line 4: cannot unmarshal !!str `one` into []string\n"
                  "  line 5: cannot unmarshal !!str `two` into db.ConnectInfo"},
        ErrorCase{"UnknownKeysAreNotChecked", "dev:\n  hosts: [a]\n  dbs: x\n",
                  "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `x` into []string"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

// A NUL byte would cut a value where the client library reads it: refused,
// naming the value's place, before anything is opened.
INSTANTIATE_TEST_SUITE_P(
    NulByte, DecodeError,
    testing::Values(
        ErrorCase{"InPassword", "env: dev\ndev:\n  password: \"pw\\0x\"\n  dbs: [t1]\n",
                  "config: dev.password contains a NUL byte"},
        ErrorCase{"InDatabaseName", "env: prod\nprod:\n  dbs:\n    - t0\n    - \"t1\\0x\"\n",
                  "config: prod.dbs[1] contains a NUL byte"},
        ErrorCase{"PercentEscapedInDatabaseName", "env: prod\nprod:\n  dbs: [t0, \"t1%00x\"]\n",
                  "config: prod.dbs[1] contains a NUL byte"},
        ErrorCase{"InHost", "env: dev\ndev:\n  host: \"127.0.0.1\\0evil\"\n",
                  "config: dev.host contains a NUL byte"},
        ErrorCase{"InEnv", "env: \"dev\\0\"\n", "config: env contains a NUL byte"},
        ErrorCase{"InAKey", "dev:\n  \"ho\\0st\": h\n", "config: dev key contains a NUL byte"},
        ErrorCase{"FirstOfSeveral", "dev:\n  name: \"a\\0\"\n  port: \"1\\0\"\n",
                  "config: dev.name contains a NUL byte"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    RepeatedKey, DecodeError,
    testing::Values(
        ErrorCase{"AtTop", "env: dev\ndev: {}\nenv: prod\n",
                  "yaml: unmarshal errors:\n  line 3: mapping key \"env\" already defined at line 1"},
        ErrorCase{"EachLaterUse", "env: a\nenv: b\nenv: c\n",
                  "yaml: unmarshal errors:\n  line 2: mapping key \"env\" already defined at line 1\n"
                  "  line 3: mapping key \"env\" already defined at line 1"},
        ErrorCase{"InSection", "env: dev\ndev:\n  port: 1\n  host: h\n  port: 2\n",
                  "yaml: unmarshal errors:\n  line 5: mapping key \"port\" already defined at line 3"},
        ErrorCase{"QuotedAndPlainAreTheSame", "\"x\": 1\nx: 2\n",
                  "yaml: unmarshal errors:\n  line 2: mapping key \"x\" already defined at line 1"},
        ErrorCase{"UnknownKeysToo", "junk: 1\njunk: 2\n",
                  "yaml: unmarshal errors:\n  line 2: mapping key \"junk\" already defined at line 1"},
        ErrorCase{"NullKeys", "~: 1\nnull: 2\n~: 3\n",
                  "yaml: unmarshal errors:\n  line 3: mapping key \"~\" already defined at line 1"},
        ErrorCase{"MappingNotTakenIn", "dev:\n  dbs: x\n  host: [h]\n  dbs: y\nprod: z\n",
                  "yaml: unmarshal errors:\n  line 4: mapping key \"dbs\" already defined at line 2\n"
                  "  line 5: cannot unmarshal !!str `z` into db.ConnectInfo"},
        ErrorCase{"TopNotTakenIn", "dev: x\nenv: a\nenv: b\n",
                  "yaml: unmarshal errors:\n  line 3: mapping key \"env\" already defined at line 2"},
        ErrorCase{"InBothSections", "dev:\n  host: a\n  host: b\nprod:\n  name: a\n  name: b\n",
                  "yaml: unmarshal errors:\n  line 3: mapping key \"host\" already defined at line 2\n"
                  "  line 6: mapping key \"name\" already defined at line 5"},
        ErrorCase{"GoEscapes", "\"q\\\"b\\\\s\\ttab\\x01\\u00e9\\u00a0\\u2028\\U0001F600\": 1\n"
                               "\"q\\\"b\\\\s\\ttab\\x01\\u00e9\\u00a0\\u2028\\U0001F600\": 2\n",
                  "yaml: unmarshal errors:\n  line 2: mapping key "
                  "\"q\\\"b\\\\s\\ttab\\x01\xC3\xA9\\u00a0\\u2028\xF0\x9F\x98\x80\" already defined at line 1"},
        ErrorCase{"InvalidUtf8Bytes", "k\xff: 1\nk\xff: 2\n",
                  "yaml: unmarshal errors:\n  line 2: mapping key \"k\\xff\" already defined at line 1"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Syntax, DecodeError,
    testing::Values(
        ErrorCase{"OnFirstLine", "env: dev: prod\n", "yaml: mapping values are not allowed in this context"},
        ErrorCase{"OnLaterLine", "env: dev\ndev:\n  host: a: b\n", "yaml: line 3: mapping values are not allowed in this context"},
        ErrorCase{"BadCharacter", "env: dev\n@x\n", "yaml: line 2: found character that cannot start any token"},
        ErrorCase{"BadCharacterOnFirstLine", "`x`\n", "yaml: found character that cannot start any token"},
        ErrorCase{"Tab", "env: dev\n\tdev: x\n", "yaml: line 2: illegal tab when looking for indentation"},
        ErrorCase{"UnclosedFlow", "env: dev\ndev: {host: x\n", "yaml: line 3: end of map flow not found"},
        ErrorCase{"BadEscape", "password: \"\\q\"\n", "yaml: unknown escape character: q"},
        ErrorCase{"UndefinedAlias", "env: dev\ndev: *missing\n", "yaml: line 2: the referenced anchor is not defined"},
        ErrorCase{"BeforeAnyUnmarshalProblem", "dev: x\nenv: [\n", "yaml: line 3: end of sequence flow not found"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

struct TagCase {
  const char* written;
  const char* tag;
};

void PrintTo(const TagCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.written)) << " is " << c.tag;
}

class MisplacedScalar : public testing::TestWithParam<TagCase> {};

// A scalar where the list is expected is named by the tag it resolves to.
TEST_P(MisplacedScalar, IsNamedByItsTag) {
  std::string written = GetParam().written;
  std::string error = errorOf("dev:\n  dbs: " + written + "\n");
  // Only the start and end of the message are compared, because a long value such as
  // 18446744073709551615 is cut in the middle part. The closing backtick in the prefix keeps a tag
  // from matching a longer one.
  std::string prefix = std::string("yaml: unmarshal errors:\n  line 2: cannot unmarshal ") + GetParam().tag + " `";
  // substr stops at the end of the string, so a short text such as "<no error>" fails the
  // comparison without throwing.
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  EXPECT_TRUE(error.ends_with("` into []string")) << error;
}

// Pairs sit on either side of a rule. -9223372036854775808 is the smallest 64-bit integer, and one
// less turns into a float. `0128` has an 8, so it isn't octal and reads as a float; `1e400` is too
// large for a double and falls back to text. 2024 is a leap year and 2023 isn't, so only the first
// February 29 is a timestamp. With a `T` a time needs a zone, with a blank it must have none. A
// written tag wins over the content, as in `!!int x`.
INSTANTIATE_TEST_SUITE_P(
    Cases, MisplacedScalar,
    testing::Values(
        TagCase{"db1", "!!str"}, TagCase{"'3306'", "!!str"}, TagCase{"\"true\"", "!!str"}, TagCase{"|\n    x", "!!str"},
        TagCase{"3306", "!!int"}, TagCase{"-42", "!!int"}, TagCase{"+7", "!!int"}, TagCase{"0123", "!!int"},
        TagCase{"0x1F", "!!int"}, TagCase{"0o17", "!!int"}, TagCase{"0b101", "!!int"}, TagCase{"1_000", "!!int"},
        TagCase{"18446744073709551615", "!!int"}, TagCase{"-9223372036854775808", "!!int"},
        TagCase{"-9223372036854775809", "!!float"}, TagCase{"99999999999999999999", "!!float"},
        TagCase{"0128", "!!float"}, TagCase{"1.5", "!!float"}, TagCase{"1e3", "!!float"}, TagCase{".5", "!!float"},
        TagCase{"-0", "!!float"}, TagCase{".inf", "!!float"}, TagCase{"-.Inf", "!!float"}, TagCase{".NaN", "!!float"},
        TagCase{"1e400", "!!str"}, TagCase{"0x", "!!str"}, TagCase{"1.2.3", "!!str"}, TagCase{"-x", "!!str"},
        TagCase{"true", "!!bool"}, TagCase{"FALSE", "!!bool"}, TagCase{"yes", "!!str"}, TagCase{"on", "!!str"},
        TagCase{"2024-01-02", "!!timestamp"}, TagCase{"2024-1-2", "!!timestamp"}, TagCase{"2024-02-29", "!!timestamp"},
        TagCase{"2023-02-29", "!!str"}, TagCase{"2024-13-01", "!!str"},
        TagCase{"2001-12-14t21:59:43.10-05:00", "!!timestamp"}, TagCase{"2001-12-14T21:59:43Z", "!!timestamp"},
        TagCase{"2001-12-14 21:59:43.10", "!!timestamp"}, TagCase{"2001-12-14 21:59:43Z", "!!str"},
        TagCase{"2001-12-14T21:59:43", "!!str"}, TagCase{"2001-12-14T25:00:00Z", "!!str"},
        TagCase{"!!binary aGk=", "!!binary"}, TagCase{"!custom x", "!custom"}, TagCase{"!!int x", "!!int"}),
    [](const testing::TestParamInfo<TagCase>& p) { return testsupport::caseName(p.index, p.param.written); });

// Inputs that no reader should choke on: each gives a Config or an error,
// never an exception, a crash or a hang.
TEST(DecodeConfig, SurvivesHostileInput) {
  // The list covers deep nesting, aliases that contain themselves, invalid UTF-8, text that ends
  // too early and a scalar of one megabyte. The input with a NUL is built with its length of 10,
  // since the constructor from a plain literal would stop at the NUL and test only `env: d`.
  std::vector<std::string> inputs = {
      std::string(100000, '['),
      std::string(100000, '{'),
      [] { std::string s; for (int i = 0; i < 50000; ++i) s += "- "; return s; }(),
      [] { std::string s; for (int i = 0; i < 50000; ++i) s += "? "; return s; }(),
      [] { std::string s; for (int i = 0; i < 3000; ++i) s += std::string(i, ' ') + "a:\n"; return s; }(),
      "dev: &a {dbs: *a, host: *a}\nprod: &s [*s]\n",
      "&r {env: dev, dev: *r}",
      "dbs: &l [*l, *l]\n",
      std::string("env: d\0ev\n", 10),
      "\xFF\xFE\x00e\x00n\x00v",
      "\xC3\x28: \xA0\xA1\n",
      "---\n---\n---\n",
      "...\n",
      "? \n: \n",
      "!<tag:yaml.org,2002:map> {env: !<!> dev}",
      "key: \"unterminated\n",
      std::string(1 << 20, 'x'),
  };
  for (const std::string& input : inputs) {
    EXPECT_NO_THROW({
      auto result = config::decodeConfig(input);
      if (!result.ok()) {
        // Either outcome is accepted, but a refusal has to come from the YAML side: none of these
        // inputs may end in one of the `config: ` errors.
        EXPECT_EQ(result.message().substr(0, 6), "yaml: ");
      }
    }) << input.substr(0, 40);
  }
  // The text is also an unclosed list; expecting the nesting message shows that a depth limit ends
  // the reading first.
  std::string deep = errorOf(std::string(100000, '['));
  EXPECT_EQ(deep, "yaml: document nested too deeply");
}

TEST(DecodeConfig, CyclicAliasesAreReadOnlyAsDeepAsTheRecords) {
  // `loop` is an unknown key, so its alias isn't followed and the cycle does no harm. In the
  // second text `dbs` is a known key: its alias leads back to the mapping, which is the wrong kind
  // for a list and is refused there.
  Config cfg = decoded("env: dev\ndev: &a\n  host: h\n  loop: *a\n");
  EXPECT_EQ(cfg, (Config{"dev", connect("h", "", "", "", {}), std::nullopt}));
  EXPECT_EQ(errorOf("dev: &a {dbs: *a}\n"), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into []string");
}

}  // namespace

namespace {

TEST(DecodeConfig, MetricsFileIsAnOptionalKeyOfTheSection) {
  struct Case {
    // `dev` and `prod` are the expected paths; "" stands for a missing key and for a null alike.
    std::string name, yaml, dev, prod;
  } cases[] = {
      {"absent", "env: dev\ndev:\n  host: h\n", "", ""},
      {"in one section", "env: dev\ndev:\n  host: h\n  metrics_file: /var/lib/m/db.prom\nprod:\n  host: p\n",
       "/var/lib/m/db.prom", ""},
      {"null", "env: dev\ndev:\n  metrics_file:\nprod:\n  metrics_file: ~\n", "", ""},
      {"quoted with blanks", "env: dev\ndev:\n  metrics_file: \"/tmp/a b.prom\"\n", "/tmp/a b.prom", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = decoded(c.yaml);
    ASSERT_TRUE(cfg.Dev.has_value());
    EXPECT_EQ(cfg.Dev->MetricsFile, c.dev);
    // Only two of the cases have a prod section; in the others there is nothing to compare. Dev is
    // in all of them and is therefore required.
    if (cfg.Prod) {
      EXPECT_EQ(cfg.Prod->MetricsFile, c.prod);
    }
  }
  // Beside the other keys it changes nothing else.
  Config with = decoded("env: dev\ndev:\n  host: h\n  port: 1\n  metrics_file: m.prom\n  dbs: [a]\n");
  Config without = decoded("env: dev\ndev:\n  host: h\n  port: 1\n  dbs: [a]\n");
  // Once the one field that should differ is emptied, the two results must be equal, which shows
  // the new key didn't disturb the port before it or the list after it.
  with.Dev->MetricsFile.clear();
  EXPECT_EQ(with, without);
  EXPECT_EQ(errorOf("env: dev\ndev:\n  metrics_file: [a, b]\n"),
            "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string");
}

}  // namespace
