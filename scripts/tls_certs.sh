#!/usr/bin/env bash
# Throwaway certificates for the TLS tests, made with openssl in DIR:
#
#   scripts/tls_certs.sh DIR
#
#   ca.pem                 the test CA that signs everything below
#   server.pem server.key  the server's certificate, for IP 127.0.0.1 only
#   client.pem client.key  a client certificate for logins that REQUIRE X509
#   other-ca.pem           a second CA that signed none of them
#
# Keys are mode 0600. Nothing here is fit for any real server.
set -euo pipefail

dir=${1:-}
[ -n "$dir" ] || { echo "usage: $0 DIR" >&2; exit 64; }
mkdir -p "$dir"
cd "$dir"
umask 077

# openssl, quiet unless it fails.
ossl() {
  local log
  log=$(openssl "$@" 2>&1) || { echo "tls_certs: openssl $1 failed: $log" >&2; return 1; }
}

# A self-signed CA: NAME.pem and NAME.key.
make_ca() {
  ossl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$1.key" -out "$1.pem"
}

# A leaf NAME.pem/NAME.key signed by ca.pem, with the extensions in $3.
make_leaf() {
  ossl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" -out "$1.csr"
  printf '%s\n' "$3" >"$1.ext"
  ossl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile "$1.ext" -out "$1.pem"
  rm -f "$1.csr" "$1.ext"
}

make_ca ca "db-archiver test CA"
make_ca other-ca "db-archiver other test CA"
# The subject names no host, so that only the address below identifies it.
make_leaf server "db-archiver test server" "subjectAltName=IP:127.0.0.1
extendedKeyUsage=serverAuth"
make_leaf client "db-archiver test client" "extendedKeyUsage=clientAuth"
rm -f ca.key other-ca.key ca.srl
chmod 600 server.key client.key
chmod 644 ca.pem other-ca.pem server.pem client.pem
