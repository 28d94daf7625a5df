// The texts of the client layer: its errors and its diagnostics, whole, with
// named holes for base::fill. The diagnostics' line layout is in diag.h.
#pragma once

#include <string_view>

namespace client::msg {

// Server errors, as the server sent them.
inline constexpr std::string_view kServerError = "Error {code} ({state}): {message}";
inline constexpr std::string_view kServerErrorWithoutState = "Error {code}: {message}";

// Connections.
inline constexpr std::string_view kNoHandle = "out of memory: cannot create a connection handle";
inline constexpr std::string_view kBrokenHandshake = "broken handshake: {why}";
inline constexpr std::string_view kGreetingCut = "the server's greeting was cut short or malformed";
inline constexpr std::string_view kSignInRefused = "the server asked for a sign-in method other than {methods}";
inline constexpr std::string_view kSignInNeedsKey =
    "the server asked for a sign-in method other than mysql_native_password,client_ed25519: "
    "caching_sha2_password and sha256_password send the password over plain TCP encrypted to the server's "
    "RSA public key, and a key fetched over that same connection could be anyone's; give the section "
    "server_public_key (a copy of the server's public key file) or a tls mode";
inline constexpr std::string_view kLoginTimedOut =
    "broken handshake: the server did not complete the login within {seconds} s (timeouts: connect)";
inline constexpr std::string_view kSettingRefused = "the client library refused a connection setting";
inline constexpr std::string_view kNoValue = "no value returned by {sql}";
inline constexpr std::string_view kServerClosed = "the server closed the connection";
inline constexpr std::string_view kUnexpectedRead = "unexpected read from socket";
inline constexpr std::string_view kLocalFileRefused =
    "LOAD DATA LOCAL INFILE refused: the server asked for the local file '{file}'";
// The same refusal when there is no memory left to fill in the file.
inline constexpr std::string_view kLocalFileRefusedBare = "LOAD DATA LOCAL INFILE refused";
// A statement whose read from the server broke off, or one given to a
// connection that an earlier failure broke.
inline constexpr std::string_view kInvalidConnection = "invalid connection";
inline constexpr std::string_view kPoolClosed = "database is closed";
inline constexpr std::string_view kPacketLimitNotASize = "the server's max_allowed_packet \"{value}\" is not a size";

// Statements.
inline constexpr std::string_view kPacketTooLarge =
    "packet for query is too large ({bytes} bytes; the client sends at most {max} bytes)";
inline constexpr std::string_view kValueCount = "the statement takes {expected} values, {given} were given";
inline constexpr std::string_view kValueTooLong = "value of column {column} did not fit its buffer";
// Bulk execution: {columns} the values per row.
inline constexpr std::string_view kBulkNotWholeRows = "bulk values are not whole rows of {columns}";
inline constexpr std::string_view kBulkValueCount =
    "the statement takes {expected} values, rows of {columns} were given";
inline constexpr std::string_view kNoBulkExecution = "the server offers no bulk execution";
inline constexpr std::string_view kBulkMixedKinds = "a column mixes kinds of values";

// TLS and the server's public key: the files a section names, by the key
// that names them ({key}: ca_file, cert_file, key_file), {file} the file's
// name without its directory and {cause} the system's words in lower case
// or one of the causes below.
inline constexpr std::string_view kTlsFileError = "tls {key} {file}: {cause}";
inline constexpr std::string_view kPublicKeyFileError = "server_public_key {file}: {cause}";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
// {mode}: the key file's permission bits in four octal digits.
inline constexpr std::string_view kKeyTooOpen =
    "permissions {mode} are too open: a private key must not be accessible by group or others (chmod 600 {file})";
inline constexpr std::string_view kTlsSettingRefused = "the client library refused a TLS setting";
inline constexpr std::string_view kTlsNotOffered =
    "TLS required, but the server did not offer it: the plain connection was closed";

// Connection strings: every error is kInvalidDsn around one of the others.
inline constexpr std::string_view kInvalidDsn = "invalid DSN: {why}";
inline constexpr std::string_view kDsnNoSlash = "missing the slash separating the database name";
inline constexpr std::string_view kDsnBadEscape = "invalid escape \"{escape}\" in {what} \"{text}\"";
inline constexpr std::string_view kDsnUnsupportedValue = "unsupported value \"{value}\" for {name} (supported: {expected})";
inline constexpr std::string_view kDsnUnknownOption = "unknown option \"{name}\"";
inline constexpr std::string_view kDsnOptionWithoutValue = "option \"{option}\" has no value";
inline constexpr std::string_view kDsnNotTcp = "the network address must be written as tcp(host:port)";
inline constexpr std::string_view kDsnUnescapedValue = "did you forget to escape a param value?";
inline constexpr std::string_view kDsnUnterminatedAddress = "network address not terminated (missing closing brace)";
inline constexpr std::string_view kDsnUnsupportedNetwork = "unsupported network \"{net}\" (supported: tcp)";
inline constexpr std::string_view kDsnSlashInName = "the database name \"{name}\" holds a \"/\"";
inline constexpr std::string_view kDsnMissingBracket = "missing \"]\" in address \"{addr}\"";
inline constexpr std::string_view kDsnMissingPort = "missing port in address \"{addr}\"";
inline constexpr std::string_view kDsnHostWithPort =
    "the host \"{host}\" holds a port; the port belongs in `port`, the host alone in `host`";
inline constexpr std::string_view kDsnNulInName = "the database name holds a NUL byte";
inline constexpr std::string_view kDsnNulInHost = "the host holds a NUL byte";
inline constexpr std::string_view kDsnNulInLogin = "the user name or password holds a NUL byte";
inline constexpr std::string_view kDsnUnbracketedV6 = "an IPv6 host must be written in square brackets: \"{addr}\"";
inline constexpr std::string_view kDsnMissingHost = "missing host in address \"{addr}\"";
inline constexpr std::string_view kDsnInvalidPort = "invalid port \"{port}\" in address \"{addr}\"";
// What kDsnBadEscape names.
inline constexpr std::string_view kDsnDatabaseName = "database name";
inline constexpr std::string_view kDsnOptionValue = "the value of option {name}";

// Diagnostics on standard error.
inline constexpr std::string_view kDiagUnknownSignIn = "unknown auth plugin:{method}";
inline constexpr std::string_view kDiagKeepAlive = "{cause}";
inline constexpr std::string_view kDiagMalformedPacket = "malformed packet";
inline constexpr std::string_view kDiagBadIdle = "closing bad idle connection: {error}";
inline constexpr std::string_view kDiagLine = "[mysql] {stamp} {position}{message}\n";
inline constexpr std::string_view kDiagPosition = "{file}:{line} ";

}  // namespace client::msg
