#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the
# benchmark need. Idempotent: does nothing when everything is present.
# Uses sudo when not run as root. Never starts the system's MariaDB service.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libmariadb-dev libyaml-cpp-dev libgtest-dev libgmock-dev
  mariadb-server mariadb-client faketime percona-toolkit
  galera-4 rsync
  procps iproute2 python3 time linux-perf
  clang libclang-rt-14-dev
  openssl debootstrap
  systemd prometheus prometheus-node-exporter
  dpkg-dev lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
# The package's own service cannot start in a container and must not be
# relied on; keep it from trying.
policy_added=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${sudo[@]}" chmod +x /usr/sbin/policy-rc.d
  policy_added=1
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
[ $policy_added = 1 ] && "${sudo[@]}" rm -f /usr/sbin/policy-rc.d
exit 0
