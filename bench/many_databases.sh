#!/usr/bin/env bash
# Peak memory of one archive run over many databases: db-archiver-once over
# D databases of N old `orders` rows each, on a private MariaDB, in paged or
# chunked mode. Prints the run's wall time, exit status and peak RSS.
#
#   bench/many_databases.sh [--databases 20] [--rows 50000] [--mode paged|chunked] [--build DIR]
#
# The run pauses 2 s after each table as every run does: 20 databases take
# at least 200 s. Not part of the test suite.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
databases=20
rows=50000
mode=paged
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --databases) databases=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) sed -n '2,9p' "$0" >&2; exit 64 ;;
  esac
done
once="$build/db-archiver-once"
[ -x "$once" ] || { echo "no $once: build first" >&2; exit 1; }

work=$(mktemp -d)
sandbox="$work/sandbox"
"$root/scripts/sandbox.sh" start "$sandbox" >/dev/null
trap '"$root/scripts/sandbox.sh" stop "$sandbox"; rm -rf "$work"' EXIT
# shellcheck disable=SC1091
. "$sandbox/env"
sql() { "$root/scripts/sandbox.sh" sql "$sandbox" "$@"; }

# Old rows end a day before the run's cutoff (five days back).
newest=$(date -u -d '7 days ago' '+%Y-%m-%d 00:00:00')
names=""
for d in $(seq 1 "$databases"); do
  db="many$d"
  sql -e "CREATE DATABASE $db"
  sql "$db" <"$root/scripts/schema.sql"
  sql "$db" -e "INSERT INTO orders (orders_no, trade_no, user_id, course_id, pay_money, pay_way, status, create_time,
      refund_content, orders_type, vip_name_type, course_details_id, course_details_ids, qd_money, sys_user_id,
      one_money, one_user_id, two_money, two_user_id, pay_time, is_valid, alipay_uid, alipay_pay_count, pay_diamond,
      diamond)
    SELECT CONCAT('NO', seq), IF(seq % 7 = 0, NULL, CONCAT('T', seq)), seq % 100000, seq % 500, ROUND((seq % 9999) / 100, 2),
      seq % 3, seq % 4, TIMESTAMP('$newest') - INTERVAL seq MINUTE, IF(seq % 101 = 0, 'refund', NULL), 1,
      IF(seq % 5 = 0, NULL, 2), seq % 800, '1,2,3', 1.10, 7, 0.50, seq % 90, 0.25, seq % 70,
      TIMESTAMP('$newest') - INTERVAL seq MINUTE, 1, 'uid', '1', 0.00, IF(seq % 11 = 0, NULL, seq % 1000)
    FROM seq_1_to_$rows"
  names+="    - $db"$'\n'
done

cat >"$work/db_config.yml" <<EOF
env: prod
prod:
  host: $SANDBOX_HOST
  port: $SANDBOX_PORT
  name: $SANDBOX_USER
  password: "$SANDBOX_PASSWORD"
  dbs:
$names
  archive:
    mode: $mode
EOF

start=$(date +%s.%N)
set +e
(cd "$work" && /usr/bin/time -f '%M' -o "$work/rss" "$once" >"$work/out" 2>"$work/err")
code=$?
set -e
end=$(date +%s.%N)
left=$(for d in $(seq 1 "$databases"); do sql -N -B "many$d" -e "SELECT COUNT(*) FROM orders"; done | paste -sd+ | bc)
awk -v a="$start" -v b="$end" -v rss="$(cat "$work/rss")" -v code="$code" -v left="$left" -v m="$mode" \
  -v d="$databases" -v n="$rows" \
  'BEGIN { printf "%d databases x %d rows, %s: wall %.1f s, exit %d, live rows left %d, peak RSS %.1f MiB\n",
           d, n, m, b - a, code, left, rss / 1024 }'
[ "$code" -eq 0 ] || tail -n 5 "$work/out" >&2
