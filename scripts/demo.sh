#!/usr/bin/env bash
# Sets everything up and runs the archive job once against a throwaway
# MariaDB (or, with --mysql, MySQL 9.7) with sample data in all five tables: what a run would do (the dry
# run), the run itself, and the live and copy row counts before and after.
# Installing, building and starting the server write to build/demo.log;
# each of them shows one line here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mkdir -p build
log=$root/build/demo.log
: >"$log"

step() { echo "== $*"; }
# Runs a set-up command with its output in the log; on failure shows the
# end of the log and stops.
quiet() {
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $* (last lines of build/demo.log below)" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

step "installing what is missing (log: build/demo.log)"
quiet scripts/install-deps.sh
step "building db-archiver and db-archiver-once"
quiet cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet ninja -C build db-archiver db-archiver-once

flavour=()
server=MariaDB
case "${1:-}" in
  --mysql) flavour=(--mysql); server="MySQL (a Debian root made once per machine)" ;;
  "") ;;
  *) echo "usage: $0 [--mysql]" >&2; exit 64 ;;
esac
sandbox=$root/build/demo-sandbox
trap 'scripts/sandbox.sh destroy "$sandbox" >>"$log" 2>&1' EXIT
step "starting a private $server"
quiet scripts/sandbox.sh start "$sandbox" "${flavour[@]}"
# shellcheck disable=SC1091
. "$sandbox/env"
sql() { scripts/sandbox.sh sql "$sandbox" "$@" archive_demo; }
step "loading the sample data into database archive_demo"
quiet scripts/sandbox.sh sql "$sandbox" -e "CREATE DATABASE archive_demo CHARACTER SET utf8mb4"
quiet sql < scripts/schema.sql
scripts/sandbox.sh portable "$sandbox" < scripts/sample_data.sql > "$root/build/demo-sample.sql"
quiet sql < "$root/build/demo-sample.sql"

counts() {
  sql -t -e "SELECT 'orders' AS tbl, (SELECT COUNT(*) FROM orders) AS live, (SELECT COUNT(*) FROM orders_copy1) AS copy
    UNION ALL SELECT 'pay_details', (SELECT COUNT(*) FROM pay_details), (SELECT COUNT(*) FROM pay_details_copy1)
    UNION ALL SELECT 'user_money_details', (SELECT COUNT(*) FROM user_money_details), (SELECT COUNT(*) FROM user_money_details_copy1)
    UNION ALL SELECT 'disc_spinning_record', (SELECT COUNT(*) FROM disc_spinning_record), (SELECT COUNT(*) FROM disc_spinning_record_copy1)
    UNION ALL SELECT 'cash_out', (SELECT COUNT(*) FROM cash_out), (SELECT COUNT(*) FROM cash_out_copy1)"
}

work=$(mktemp -d)
cat > "$work/db_config.yml" <<YML
env: dev
dev:
  host: $SANDBOX_HOST
  port: $SANDBOX_PORT
  name: $SANDBOX_USER
  password: "$SANDBOX_PASSWORD"
  dbs:
    - archive_demo
YML
# MySQL: the server's public key, so that the password can go over plain TCP.
[ -n "${SANDBOX_PUBLIC_KEY:-}" ] && echo "  server_public_key: $SANDBOX_PUBLIC_KEY" >> "$work/db_config.yml"
echo "== row counts before (cutoff: five days back, 00:00) =="
counts
echo "== db-archiver-once --dry-run (reads only) =="
(cd "$work" && "$root/build/db-archiver-once" --dry-run)
echo "== db-archiver-once =="
status=0
(cd "$work" && "$root/build/db-archiver-once") || status=$?
echo "== exit status $status (0: every table archived or nothing to archive) =="
echo "== row counts after =="
counts
rm -rf "$work"
