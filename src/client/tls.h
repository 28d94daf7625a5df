// TLS to the server: what a connection asks of it, and how that is handed
// to Connector/C.
//
// Modes: Disabled logs in over plain TCP even when the server offers TLS;
// Preferred encrypts whenever the server's greeting offers TLS (as Required
// then) and logs in over plain TCP otherwise (as Disabled then);
// Required encrypts without checking the server's certificate; VerifyCa
// also requires the certificate to chain to caFile; VerifyIdentity also
// requires it to name the host connected to. A mode that cannot be met
// fails the connection; only Preferred falls back to plain TCP, and only
// for a server that offers no TLS.
//
// Error texts name a file by its file name only, never by its folder, and
// never quote its content.
#pragma once

#include <mysql.h>

#include <string>

#include "base/result.h"

namespace client {

enum class TlsMode { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

struct TlsSettings {
  TlsMode mode = TlsMode::Disabled;
  std::string caFile;    // the CA the server's certificate must chain to
  std::string certFile;  // client certificate; empty: none is sent
  std::string keyFile;   // its private key; must not be open to group or others
  // The server's RSA public key (PEM), for the sign-ins that send the
  // password itself (caching_sha2_password's full login, sha256_password)
  // without TLS: encrypted to this key, not to one the server hands over on
  // an unchecked connection. Used in every mode; see acceptedSignIns().
  std::string serverPublicKey{};

  friend bool operator==(const TlsSettings&, const TlsSettings&) = default;
};

// What a Preferred connection asks of a server whose greeting did
// (`offered`) or did not offer TLS: `tls` as Required, or as Disabled (the
// server's public key kept, so that a MySQL login over plain TCP still
// needs one). Any other mode comes back unchanged.
TlsSettings resolvePreferred(const TlsSettings& tls, bool offered);

// Before connecting: checks that every file `tls` names can be read, and
// that the key file grants nothing to group or others (as ssh does), then
// sets the library's TLS options on `h`. Disabled checks and sets only the
// server's public key. Preferred must be resolved first (resolvePreferred):
// it is refused here.
base::Status applyTls(MYSQL* h, const TlsSettings& tls);

// The sign-in methods a connection with `tls` accepts. A password sent over
// plain TCP must be encrypted to a key the client already trusts: fetched
// from the server on that same connection, whoever sits in between could
// hand over a key of his own and read the password. So without TLS and
// without serverPublicKey, caching_sha2_password and sha256_password are
// refused every time, not only when the server's cache of the login is
// cold (which a server restart makes it).
const char* acceptedSignIns(const TlsSettings& tls);

// After the login: a mode other than Disabled needs an encrypted session.
// The library itself refuses a server without TLS only when it verifies the
// host name; for Required and VerifyCa a server whose greeting offers no
// TLS is refused before the login (Connection::connect), and this is where
// a session that still ended up plain is.
base::Status checkEncrypted(MYSQL* h, const TlsSettings& tls);

// `text` with every file path of `tls` in it cut down to its file name: the
// library names missing or unreadable files by their full path.
std::string withoutPaths(std::string text, const TlsSettings& tls);

}  // namespace client
