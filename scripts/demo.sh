#!/usr/bin/env bash
# Sets everything up and runs the archive job once against a throwaway
# MariaDB with sample data in all five tables, showing the live and copy row
# counts before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build db-archiver db-archiver-once

sandbox=$root/build/demo-sandbox
trap 'scripts/sandbox.sh stop "$sandbox"' EXIT
scripts/sandbox.sh start "$sandbox"
# shellcheck disable=SC1091
. "$sandbox/env"
sql() { scripts/sandbox.sh sql "$sandbox" "$@" archive_demo; }
scripts/sandbox.sh sql "$sandbox" -e "CREATE DATABASE archive_demo CHARACTER SET utf8mb4"
sql < scripts/schema.sql
sql < scripts/sample_data.sql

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
echo "== row counts before (cutoff: five days back, 00:00) =="
counts
echo "== db-archiver-once =="
(cd "$work" && "$root/build/db-archiver-once")
echo "== row counts after =="
counts
rm -rf "$work"
