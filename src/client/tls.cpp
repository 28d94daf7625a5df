#include "client/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/message.h"
#include "client/messages.h"

namespace client {
namespace {

std::string fileName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The public key's own key, beside the keys of the `tls:` mapping.
constexpr std::string_view kPublicKeyKey = "server_public_key";

// "tls key_file client.key: " and the cause, in the system's words in lower
// case, as the configuration's file errors read.
base::Error fileError(std::string_view key, const std::string& path, std::string_view cause) {
  const std::string file = fileName(path);
  return base::Error{key == kPublicKeyKey ? base::fill(msg::kPublicKeyFileError, {{"file", file}, {"cause", cause}})
                                          : base::fill(msg::kTlsFileError, {{"key", key}, {"file", file}, {"cause", cause}}),
                     base::Code::Refused};
}

base::Error systemFileError(std::string_view key, const std::string& path, int err) {
  std::string cause = std::system_category().message(err);
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  return fileError(key, path, cause);
}

// The file can be opened for reading and is a regular file; its mode bits
// come back in *mode.
base::Status checkReadable(std::string_view key, const std::string& path, mode_t* mode) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return systemFileError(key, path, errno);
  struct stat st {};
  int statted = ::fstat(fd, &st);
  int err = errno;
  ::close(fd);
  if (statted != 0) return systemFileError(key, path, err);
  if (!S_ISREG(st.st_mode)) return fileError(key, path, msg::kNotRegularFile);
  *mode = st.st_mode;
  return base::Status::OK();
}

base::Status checkFiles(const TlsSettings& tls) {
  mode_t mode = 0;
  if (!tls.caFile.empty() && tls.mode != TlsMode::Required) {
    if (auto st = checkReadable("ca_file", tls.caFile, &mode); !st.ok()) return st;
  }
  if (!tls.certFile.empty()) {
    if (auto st = checkReadable("cert_file", tls.certFile, &mode); !st.ok()) return st;
  }
  if (tls.keyFile.empty()) return base::Status::OK();
  if (auto st = checkReadable("key_file", tls.keyFile, &mode); !st.ok()) return st;
  if ((mode & (S_IRWXG | S_IRWXO)) != 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return fileError("key_file", tls.keyFile,
                     base::fill(msg::kKeyTooOpen, {{"mode", octal}, {"file", fileName(tls.keyFile)}}));
  }
  return base::Status::OK();
}

// The server's public key, set last: the caller takes it out again after
// the login (see Connection::connect()).
base::Status applyPublicKey(MYSQL* h, const TlsSettings& tls) {
  if (tls.serverPublicKey.empty()) return base::Status::OK();
  // The library asks the server for its key when it cannot read this file.
  mode_t mode = 0;
  if (auto st = checkReadable(kPublicKeyKey, tls.serverPublicKey, &mode); !st.ok()) return st;
  if (mysql_optionsv(h, MYSQL_SERVER_PUBLIC_KEY, tls.serverPublicKey.c_str()) != 0)
    return base::Error{std::string(msg::kTlsSettingRefused)};
  return base::Status::OK();
}

}  // namespace

TlsSettings resolvePreferred(const TlsSettings& tls, bool offered) {
  if (tls.mode != TlsMode::Preferred) return tls;
  TlsSettings resolved = tls;
  resolved.mode = offered ? TlsMode::Required : TlsMode::Disabled;
  if (!offered) resolved.caFile = resolved.certFile = resolved.keyFile = "";
  return resolved;
}

const char* acceptedSignIns(const TlsSettings& tls) {
  const bool plain = tls.mode == TlsMode::Disabled || tls.mode == TlsMode::Preferred;
  if (plain && tls.serverPublicKey.empty()) return "mysql_native_password,client_ed25519";
  return "mysql_native_password,caching_sha2_password,sha256_password,client_ed25519";
}

base::Status applyTls(MYSQL* h, const TlsSettings& tls) {
  if (tls.mode == TlsMode::Disabled) return applyPublicKey(h, tls);
  // Which sign-ins are safe depends on whether the session is encrypted, so
  // a preferred mode must have been resolved against the server first.
  if (tls.mode == TlsMode::Preferred) return base::Error{std::string(msg::kTlsSettingRefused)};
  if (auto st = checkFiles(tls); !st.ok()) return st;
  my_bool on = 1;
  // Host name checking: Connector/C 3.3 checks the chain whenever a CA is
  // given, and the host name (with the chain) only under this flag.
  my_bool verifyHost = tls.mode == TlsMode::VerifyIdentity;
  int failed = 0;
  failed |= mysql_optionsv(h, MYSQL_OPT_SSL_ENFORCE, &on);
  failed |= mysql_optionsv(h, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifyHost);
  if (tls.mode != TlsMode::Required && !tls.caFile.empty())
    failed |= mysql_optionsv(h, MYSQL_OPT_SSL_CA, tls.caFile.c_str());
  if (!tls.certFile.empty()) failed |= mysql_optionsv(h, MYSQL_OPT_SSL_CERT, tls.certFile.c_str());
  if (!tls.keyFile.empty()) {
    failed |= mysql_optionsv(h, MYSQL_OPT_SSL_KEY, tls.keyFile.c_str());
    // Without a passphrase of its own, OpenSSL would ask for one on the
    // terminal and wait; an encrypted key fails instead ("bad decrypt").
    failed |= mysql_optionsv(h, MARIADB_OPT_TLS_PASSPHRASE, "");
  }
  if (failed != 0) return base::Error{std::string(msg::kTlsSettingRefused)};
  return applyPublicKey(h, tls);
}

base::Status checkEncrypted(MYSQL* h, const TlsSettings& tls) {
  if (tls.mode == TlsMode::Disabled || mysql_get_ssl_cipher(h) != nullptr) return base::Status::OK();
  return base::Error{std::string(msg::kTlsNotOffered), base::Code::Refused};
}

std::string withoutPaths(std::string text, const TlsSettings& tls) {
  for (const std::string* path : {&tls.caFile, &tls.certFile, &tls.keyFile, &tls.serverPublicKey}) {
    if (path->empty()) continue;
    std::string name = fileName(*path);
    for (size_t at = text.find(*path); at != std::string::npos; at = text.find(*path, at + name.size()))
      text.replace(at, path->size(), name);
  }
  return text;
}

}  // namespace client
