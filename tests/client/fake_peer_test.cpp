// The client against a fake server: what it announces and sends, and what
// it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>

#include "capture.h"
#include "support/output.h"
#include "client/messages.h"
#include "client/pool.h"
#include "support/process.h"
#include "fake_peer.h"

namespace client {
namespace {

using fakepeer::Packet;
using fakepeer::Peer;
using fakepeer::Session;

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// Login, then SET NAMES is refused: the open fails with the server's text,
// after a login with the client's fixed settings.
TEST(ClientFakePeer, LoginAnnouncesTheClientSettingsAndSetNamesComesFirst) {
  std::optional<Packet> login, firstCommand;
  Peer peer([&](Session& s, int) {
    login = fakepeer::acceptLogin(s);
    firstCommand = s.read();
    s.sendErr(1, 1115, "42000", "Unknown character set: 'utf8mb4'");
  });
  auto pool = Pool::open(peer.connectionString());
  peer.finish();
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.message(), "Error 1115 (42000): Unknown character set: 'utf8mb4'");

  ASSERT_TRUE(login);
  EXPECT_EQ(login->seq, 1);  // a full login, not a request to start TLS
  auto l = fakepeer::parseLogin(login->body);
  ASSERT_TRUE(l);
  using namespace fakepeer;
  for (uint32_t wanted : {kLongPassword, kConnectWithDb, kLocalFiles, kProtocol41, kTransactions,
                          kSecureConnection, kMultiResults, kPluginAuth, kConnectAttrs}) {
    EXPECT_NE(l->capabilities & wanted, 0u) << "missing capability " << wanted;
  }
  for (uint32_t unwanted : {kFoundRows, kCompress, kSsl, kMultiStatements}) {
    EXPECT_EQ(l->capabilities & unwanted, 0u) << "unwanted capability " << unwanted;
  }
  EXPECT_EQ(l->collation, 45);  // utf8mb4_general_ci
  EXPECT_EQ(l->user, "archiver");
  EXPECT_EQ(l->db, "fakedb");
  EXPECT_EQ(l->plugin, "mysql_native_password");
  EXPECT_FALSE(contains(login->body, "secret-pw"));
  std::map<std::string, std::string> attrs(l->attributes.begin(), l->attributes.end());
  EXPECT_EQ(attrs["_pid"], std::to_string(getpid()));
  EXPECT_EQ(attrs["_server_host"], "127.0.0.1");
  EXPECT_FALSE(attrs["_client_name"].empty());
  EXPECT_EQ(attrs["_os"], "linux");
  EXPECT_EQ(attrs["_platform"], "amd64");
  EXPECT_EQ(std::count_if(l->attributes.begin(), l->attributes.end(), [](const auto& a) { return a.first == "_os"; }), 1);

  ASSERT_TRUE(firstCommand);
  EXPECT_EQ(firstCommand->body, "\x03SET NAMES utf8mb4");
}

// The server answers SET NAMES with a LOCAL INFILE request for a file that
// exists: the client refuses without reading it and the open fails.
TEST(ClientFakePeer, LocalInfileRequestIsRefused) {
  char path[] = "/tmp/client-secret-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string secret = "top-secret-file-content-4711";
  ASSERT_EQ(write(fd, secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
  close(fd);

  std::optional<Packet> afterRequest;
  Peer peer([&](Session& s, int) {
    fakepeer::acceptLogin(s);
    s.read();  // SET NAMES
    s.write(1, std::string("\xfb") + path);
    afterRequest = s.read();
    s.sendOk(3);
  });
  auto pool = Pool::open(peer.connectionString());
  auto received = peer.finish();
  unlink(path);

  ASSERT_FALSE(pool.ok());
  EXPECT_TRUE(contains(pool.message(), "LOCAL INFILE refused")) << pool.message();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(contains(received[0], secret));
  if (afterRequest) {  // the client may answer with the empty packet or just hang up
    EXPECT_EQ(afterRequest->body, "");
  }
}

// The server switches the sign-in to another method: the accepted ones are
// answered, any other is refused before the password leaves in any form.
TEST(ClientFakePeer, SignInMethodSwitch) {
  struct Case {
    std::string method;
    std::string challenge;  // as each method's server sends it
    size_t answerSize;      // 0: refused
  };
  const std::string scramble = fakepeer::challenge() + std::string(1, '\0');
  const Case cases[] = {
      {"mysql_native_password", scramble, 20},
      {"client_ed25519", std::string(32, 'n'), 64},
      {"mysql_clear_password", scramble, 0},
      {"mysql_old_password", scramble, 0},
      {"dialog", scramble, 0},
      {"no_such_method", scramble, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::optional<Packet> answer;
    Peer peer([&](Session& s, int) {
      s.sendHandshake("mysql_native_password");
      s.read();
      s.write(2, "\xfe" + c.method + std::string(1, '\0') + c.challenge);
      answer = s.read();
      if (answer) s.sendErr(4, 1045, "28000", "Access denied for user 'archiver'");
    });
    auto pool = Pool::open(peer.connectionString());
    auto received = peer.finish();
    ASSERT_FALSE(pool.ok());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(contains(received[0], "secret-pw"));
    if (c.answerSize > 0) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body.size(), c.answerSize);
      EXPECT_EQ(pool.message(), "Error 1045 (28000): Access denied for user 'archiver'");
    } else {
      EXPECT_FALSE(answer);
      EXPECT_TRUE(pool.message().starts_with("the server asked for a sign-in method other than "))
          << pool.message();
    }
  }
}

// An accepted method whose client plugin cannot be loaded is reported as
// one the client lacks. Plugins load on first use, so this runs in a process
// that has not needed sha256_password yet (ctest runs each test alone).
TEST(ClientFakePeer, UnloadableSignInMethodIsDiagnosed) {
  setenv("MARIADB_PLUGIN_DIR", "/nonexistent-plugin-dir", 1);
  Peer peer([&](Session& s, int) {
    s.sendHandshake("mysql_native_password");
    s.read();
    s.write(2, "\xfe" "sha256_password" + std::string(1, '\0') + fakepeer::challenge() + std::string(1, '\0'));
  });
  // With a server key named, sha256_password is one of the methods accepted.
  testsupport::TempDir dir;
  dir.write("key.pem", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n");
  std::string keyPath = dir.path() + "/key.pem";
  for (size_t at = keyPath.find('/'); at != std::string::npos; at = keyPath.find('/', at)) keyPath.replace(at, 1, "%2F");
  testsupport::StderrCapture err;
  auto pool = Pool::open(peer.connectionString() + "&serverPublicKey=" + keyPath);
  peer.finish();
  std::string diagnostics = err.take();
  unsetenv("MARIADB_PLUGIN_DIR");
  ASSERT_FALSE(pool.ok());
  EXPECT_TRUE(contains(diagnostics, ".cpp:")) << diagnostics;
  EXPECT_TRUE(contains(diagnostics, " unknown auth plugin:sha256_password\n")) << diagnostics;
}

// A server that names clear-text sign-in in its greeting gets no password.
TEST(ClientFakePeer, ClearTextNamedInTheGreetingIsRefused) {
  Peer peer([&](Session& s, int) {
    s.sendHandshake("mysql_clear_password");
    auto login = s.read();
    if (login) s.sendOk(2);
  });
  auto pool = Pool::open(peer.connectionString());
  auto received = peer.finish();
  ASSERT_FALSE(pool.ok());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(contains(received[0], "secret-pw"));
}

// caching_sha2_password's full authentication over plain TCP: with the
// server's public key in a file, the password goes encrypted to that key
// (one RSA block, never a request for the server's key); without one, the
// client refuses the method before it sends anything of the password.
TEST(ClientFakePeer, CachingSha2FullAuthenticationUsesOnlyTheKeyGiven) {
  testsupport::TempDir dir;
  const std::string key = dir.path() + "/server_key.pem";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null | "
                         "openssl pkey -pubout -out '" + key + "'").c_str()),
            0);
  struct Case {
    std::string name;
    std::string option;  // added to the connection string
    size_t packets;      // what the peer receives before it answers the login
  };
  const Case cases[] = {
      {"with the server's key", "&serverPublicKey=" + dir.path() + "/server_key.pem", 2},
      {"without a key", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Packet> packets;
    Peer peer([&](Session& s, int) {
      s.sendHandshake("caching_sha2_password");
      if (auto login = s.read()) packets.push_back(*login);
      if (packets.empty()) return;
      s.write(2, "\x01\x04");  // perform full authentication
      if (auto next = s.read()) packets.push_back(*next);
      s.sendErr(4, 1045, "28000", "Access denied for user 'archiver'");
    });
    std::string dsn = peer.connectionString() + c.option;
    for (size_t at = dsn.find('/', dsn.find('?')); at != std::string::npos; at = dsn.find('/', at))
      dsn.replace(at, 1, "%2F");
    auto pool = Pool::open(dsn);
    auto received = peer.finish();
    ASSERT_FALSE(pool.ok());
    for (const auto& bytes : received) EXPECT_FALSE(contains(bytes, "secret-pw"));
    if (c.packets == 0) {
      EXPECT_EQ(packets.size(), 0u);
      EXPECT_EQ(pool.message(), msg::kSignInNeedsKey);
      continue;
    }
    ASSERT_EQ(packets.size(), c.packets);
    auto l = fakepeer::parseLogin(packets[0].body);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->plugin, "caching_sha2_password");
    EXPECT_EQ(l->authData.size(), 32u);
    EXPECT_EQ(packets[1].body.size(), 256u);  // the password, encrypted to the 2048-bit key
    EXPECT_EQ(pool.message(), "Error 1045 (28000): Access denied for user 'archiver'");
  }
}

// A connection that breaks off while the client waits for an answer: the
// read error goes to the diagnostics, the caller gets "invalid connection".
TEST(ClientFakePeer, ReadFailureIsDiagnosedAndInvalidatesTheConnection) {
  Peer peer([&](Session& s, int) {
    fakepeer::acceptLogin(s);
    s.read();  // SET NAMES, never answered: the peer hangs up
  });
  testsupport::StderrCapture err;
  auto pool = Pool::open(peer.connectionString());
  peer.finish();
  std::string diagnostics = err.take();
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.message(), "invalid connection");
  EXPECT_TRUE(diagnostics.starts_with("[mysql] ")) << diagnostics;
  EXPECT_TRUE(contains(diagnostics, ".cpp:")) << diagnostics;
  EXPECT_TRUE(contains(diagnostics, "Lost connection")) << diagnostics;
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
}

// Once a statement has reached the server, a broken connection is not a
// reason to send it again: the peer sees one connection and one prepare.
TEST(ClientFakePeer, StatementThatReachedTheServerIsNotRetried) {
  std::atomic<int> prepares{0};
  Peer peer([&](Session& s, int) {
    fakepeer::acceptLogin(s);
    auto p = fakepeer::serveOpen(s);
    if (p && !p->body.empty() && p->body[0] == 0x16) ++prepares;  // COM_STMT_PREPARE: hang up
  });
  testsupport::StderrCapture err;
  auto pool = Pool::open(peer.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  EXPECT_EQ(pool.value()->serverVersion(), "8.0.36-fake");
  EXPECT_FALSE(pool.value()->supportsReturning());
  const Param values[] = {Param::int64(1)};
  auto r = pool.value()->exec("INSERT INTO t VALUES (?)", values);
  pool.value()->close();
  auto received = peer.finish();
  err.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "invalid connection");
  EXPECT_EQ(prepares.load(), 1);
  EXPECT_EQ(received.size(), 1u);
}

// A server that closes or cuts the handshake is reported as breaking it, not
// as asking for a sign-in method the client refuses; a greeting that does
// name an unaccepted method still says so.
TEST(ClientFakePeer, BrokenHandshakeIsReportedAsSuch) {
  using Script = std::function<void(Session&)>;
  const std::string greetingStart("\x0a" "8.0.36-fake\0\x07\0\0\0abcdefgh\0", 25);
  struct Case {
    const char* name;
    Script script;
    std::string want;  // the start of the open's error
  } const cases[] = {
      {"closed before the greeting", [](Session&) {}, "broken handshake: Lost connection"},
      {"greeting cut after the version", [](Session& s) { s.write(0, std::string("\x0a" "8.0", 4)); s.read(); },
       "broken handshake: the server's greeting was cut short or malformed"},
      {"greeting cut before the capabilities", [&](Session& s) { s.write(0, greetingStart); s.read(); },
       "broken handshake: the server's greeting was cut short or malformed"},
      {"closed after the login",
       [](Session& s) {
         s.sendHandshake("mysql_native_password");
         s.read();
       },
       "broken handshake: Lost connection"},
      {"closed after a sign-in switch",
       [](Session& s) {
         s.sendHandshake("mysql_native_password");
         s.read();
         s.write(2, std::string("\xfe" "client_ed25519\0", 16));
       },
       "broken handshake: "},
      {"a method the client does not accept",
       [](Session& s) {
         s.sendHandshake("no_such_method");
         s.read();
       },
       "the server asked for a sign-in method other than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&](Session& s, int) { c.script(s); });
    testsupport::StderrCapture err;
    auto pool = Pool::open(peer.connectionString());
    peer.finish();
    err.take();
    ASSERT_FALSE(pool.ok());
    EXPECT_TRUE(pool.message().starts_with(c.want)) << pool.message();
  }
}

// An answer the client library finds malformed (an OK packet cut short)
// fails the statement with "invalid connection" and writes the diagnostic
// "malformed packet" once, with the code position. An empty packet and one
// out of sequence go other ways: see the test after this one.
TEST(ClientFakePeer, MalformedAnswerIsDiagnosed) {
  struct Case {
    const char* name;
    std::string answer;
  } const cases[] = {
      {"an OK packet of its header byte alone", std::string("\x00", 1)},
      {"an OK packet whose row count is cut", std::string("\x00\xfe", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&](Session& s, int) {
      fakepeer::acceptLogin(s);
      if (fakepeer::serveOpen(s)) s.write(1, c.answer);
      s.read();
    });
    testsupport::StderrCapture err;
    auto pool = Pool::open(peer.connectionString());
    ASSERT_TRUE(pool.ok()) << pool.message();
    base::Status st = pool.value()->text("DELETE FROM t");
    pool.value()->close();
    peer.finish();
    const std::string diagnostics = err.take();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "invalid connection");
    EXPECT_TRUE(diagnostics.starts_with("[mysql] ")) << diagnostics;
    EXPECT_TRUE(contains(diagnostics, ".cpp:")) << diagnostics;
    EXPECT_TRUE(diagnostics.ends_with(" malformed packet\n")) << diagnostics;
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  }
}

// What the client library makes of a packet out of sequence and of an empty
// packet where an answer is due, pinned because neither can carry its own
// diagnostic: the library takes an answer numbered 3 where 1 is due as if it
// were 1, reporting nothing to compare; an empty packet it reports as a lost
// connection, like any broken read (the statement fails with "invalid
// connection", the library's read error is the diagnostic).
TEST(ClientFakePeer, OutOfSequenceAndEmptyAnswersAsTheLibraryReportsThem) {
  struct Case {
    const char* name;
    uint8_t seq;
    std::string answer;
    bool fails;
  } const cases[] = {
      {"an OK numbered 3 where 1 is due", 3, std::string("\x00\x00\x00\x02\x00\x00\x00", 7), false},
      {"an empty packet", 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&](Session& s, int) {
      fakepeer::acceptLogin(s);
      if (fakepeer::serveOpen(s)) s.write(c.seq, c.answer);
      s.read();
    });
    testsupport::StderrCapture err;
    auto pool = Pool::open(peer.connectionString());
    ASSERT_TRUE(pool.ok()) << pool.message();
    base::Status st = pool.value()->text("DELETE FROM t");
    pool.value()->close();
    peer.finish();
    const std::string diagnostics = err.take();
    if (!c.fails) {
      EXPECT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(diagnostics, "");
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), "invalid connection");
    EXPECT_TRUE(contains(diagnostics, "Lost connection")) << diagnostics;
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
  }
}

}  // namespace
}  // namespace client
