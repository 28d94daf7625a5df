#!/usr/bin/env bash
# Makes (once per machine) the Debian root that MySQL 9.7 runs from and
# prints its path. MySQL 9.7 needs a newer C library than the build machine
# has, so it lives in a Debian unstable root of its own, run through chroot.
#
#   scripts/mysql-root.sh            prints the root, building it when missing
#
# MYSQL_ROOT_CACHE (default /var/cache/db-archiver) is the folder that holds
# the root, outside any build tree. The build takes a lock there, so two
# callers at once build it once; it is made in a temporary folder and renamed
# into place when complete, so a half-made root is never used. The package
# mirror is the machine's own, read from its apt sources. Any failure stops
# with a message and a non-zero status: a test run must never go on without
# its MySQL server.
set -euo pipefail

cache=${MYSQL_ROOT_CACHE:-/var/cache/db-archiver}
root="$cache/mysql-root"
ready="$root/.db-archiver-ready"

[ -f "$ready" ] && { echo "$root"; exit 0; }

fail() { echo "mysql-root: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "building the MySQL root needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null 2>&1 || [ -x /usr/sbin/debootstrap ] \
  || fail "debootstrap is missing; run scripts/install-deps.sh"
PATH=$PATH:/usr/sbin:/sbin

# The first Debian archive URI of the machine's apt sources (deb822 files and
# one-line lists), security archives left out.
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; break } }' "$f"
  done
}

mkdir -p "$cache"
exec 9>"$cache/mysql-root.lock"
flock 9
# Another caller may have finished it while this one waited.
[ -f "$ready" ] && { echo "$root"; exit 0; }

url=$(mirror | grep -v -- '-security' | grep -E '/debian/?$' | head -n 1 || true)
[ -n "$url" ] || fail "no Debian mirror found in the machine's apt sources"

tmp=$(mktemp -d "$cache/mysql-root.build.XXXXXX")
log="$cache/mysql-root.log"
cleanup() { umount -l "$tmp/proc" 2>/dev/null || true; rm -rf --one-file-system "$tmp"; }
trap cleanup EXIT

echo "mysql-root: making the Debian root for MySQL in $root (once per machine; log in $log)" >&2
debootstrap --variant=minbase sid "$tmp" "$url" >"$log" 2>&1 \
  || { tail -n 20 "$log" >&2; fail "debootstrap failed"; }
apt_opts=(-o Acquire::Check-Valid-Until=false -o APT::Install-Recommends=false -y -q)
chroot "$tmp" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" update >>"$log" 2>&1 \
  || { tail -n 20 "$log" >&2; fail "apt-get update in the root failed"; }
chroot "$tmp" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install \
  mysql-server-core mysql-client-core >>"$log" 2>&1 \
  || { tail -n 20 "$log" >&2; fail "installing mysql-server-core in the root failed"; }
version=$(chroot "$tmp" mysqld --version 2>&1) || fail "mysqld in the root does not run: $version"
chroot "$tmp" apt-get clean >/dev/null 2>&1 || true
mkdir -p "$tmp/srv"
echo "$version" >"$tmp/.db-archiver-ready"

rm -rf --one-file-system "$root"
mv "$tmp" "$root"
trap - EXIT
echo "mysql-root: $version" >&2
echo "$root"
