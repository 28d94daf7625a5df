#!/usr/bin/env bash
# One archive run over many databases: D databases of N old `orders` rows
# each on a private MariaDB (or, with --mysql, MySQL 9.7), archived with
# `databases: 1` and with `databases: P` in each mode, interleaved, every
# run on freshly refilled data and checked. Prints each run's wall time and
# peak RSS, and the ratio of P databases at once to one at a time beside its
# limit (0.35).
#
#   bench/many_databases.sh [--mysql] [--databases 20] [--rows 50000] [--parallel 4]
#                           [--modes "chunked paged"] [--reps 1] [--pauses]
#                           [--build DIR] [--results DIR]
#
# The runs are archive-bench's whole runs from a db_config.yml, without the
# pause after each table; --pauses runs db-archiver-once instead, which
# pauses 2 s after each table as every daily run does (20 databases one at
# a time: at least 200 s). Results: runs.tsv and summary.md in --results
# (default BUILD/many-databases-results). Not part of the test suite.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
databases=20
rows=50000
parallel=4
modes="chunked paged"
reps=1
pauses=""
build="$root/build-bench"
results=""
flavour=mariadb
while [ $# -gt 0 ]; do
  case "$1" in
    --mysql) flavour=mysql; shift ;;
    --databases) databases=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --modes) modes=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --pauses) pauses=1; shift ;;
    --build) build=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    *) sed -n '2,17p' "$0" >&2; exit 64 ;;
  esac
done
[ -n "$results" ] || results="$build/many-databases-results"
mkdir -p "$results" "$build"
# Absolute: the one-shot tool runs in its configuration's folder.
results=$(cd "$results" && pwd); build=$(cd "$build" && pwd)
raw="$results/runs.tsv"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" archive-bench db-archiver-once >/dev/null

work=$(mktemp -d)
sandbox="$work/sandbox"
start_opts=(); [ "$flavour" = mysql ] && start_opts=(--mysql)
"$root/scripts/sandbox.sh" start "$sandbox" "${start_opts[@]}" >/dev/null
trap '"$root/scripts/sandbox.sh" destroy "$sandbox"; rm -rf "$work"' EXIT
# shellcheck disable=SC1091
. "$sandbox/env"
sql() { "$root/scripts/sandbox.sh" sql "$sandbox" -N -B "$@"; }
status_table=information_schema.GLOBAL_STATUS
[ "$flavour" = mysql ] && status_table=performance_schema.global_status

# Old rows end two days before the run's cutoff (five days back, at
# midnight UTC: the tools run in UTC).
cutoff=$(date -u -d '5 days ago' '+%Y-%m-%d 00:00:00')
newest=$(date -u -d '7 days ago' '+%Y-%m-%d 00:00:00')
names=""
for d in $(seq 1 "$databases"); do
  db="many$d"
  sql -e "CREATE DATABASE $db"
  sql "$db" <"$root/scripts/schema.sql"
  sql "$db" -e "CREATE TABLE orders_seed LIKE orders"
  "$root/scripts/sandbox.sh" portable "$sandbox" <<EOF | sql "$db"
INSERT INTO orders_seed (orders_no, trade_no, user_id, course_id, pay_money, pay_way, status, create_time,
      refund_content, orders_type, vip_name_type, course_details_id, course_details_ids, qd_money, sys_user_id,
      one_money, one_user_id, two_money, two_user_id, pay_time, is_valid, alipay_uid, alipay_pay_count, pay_diamond,
      diamond)
    SELECT CONCAT('NO', seq), IF(seq % 7 = 0, NULL, CONCAT('T', seq)), seq % 100000, seq % 500, ROUND((seq % 9999) / 100, 2),
      seq % 3, seq % 4, TIMESTAMP('$newest') - INTERVAL seq MINUTE, IF(seq % 101 = 0, 'refund', NULL), 1,
      IF(seq % 5 = 0, NULL, 2), seq % 800, '1,2,3', 1.10, 7, 0.50, seq % 90, 0.25, seq % 70,
      TIMESTAMP('$newest') - INTERVAL seq MINUTE, 1, 'uid', '1', 0.00, IF(seq % 11 = 0, NULL, seq % 1000)
    FROM seq_1_to_$rows
EOF
  names+=" $db"
done

# The run's configuration: the databases, the mode, how many at once.
# shellcheck disable=SC1091
. "$here/config.sh"
run_config() {  # mode, databases at once
  local dir="$work/run-$1-$2"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  write_run_config "$dir/db_config.yml" $names -- "mode: $1" "databases: $2"
  echo "$dir"
}

# Every database's live table refilled from its seed and its copies
# emptied; then InnoDB's dirty pages written out (at most 60 s), so that no
# run pays for the refill before it.
prepare() {
  for d in $(seq 1 "$databases"); do
    sql "many$d" -e "TRUNCATE orders_copy1; TRUNCATE orders; INSERT INTO orders SELECT * FROM orders_seed"
  done
  sql -e "SET GLOBAL innodb_max_dirty_pages_pct = 0"
  for _ in $(seq 1 120); do
    [ "$(sql -e "SELECT VARIABLE_VALUE FROM $status_table
                 WHERE VARIABLE_NAME='INNODB_BUFFER_POOL_PAGES_DIRTY'")" -lt 50 ] && break
    sleep 0.5
  done
  sql -e "SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT"
}

# Every database's live table empty and its copy table equal to its seed,
# row for row (the server's checksum over every column, NULLs included).
verify() {  # label
  local d live copy seed
  for d in $(seq 1 "$databases"); do
    live=$(sql "many$d" -e "SELECT COUNT(*) FROM orders")
    copy=$(sql "many$d" -e "CHECKSUM TABLE orders_copy1" | cut -f2)
    seed=$(sql "many$d" -e "CHECKSUM TABLE orders_seed" | cut -f2)
    if [ "$live" != 0 ] || [ "$copy" != "$seed" ]; then
      echo "MISMATCH after $1 in many$d: $live live rows left; copy checksum $copy, seed $seed" >&2
      exit 1
    fi
  done
}

printf 'mode\tdatabases\trep\twall_s\tcpu_s\tmaxrss_kib\tload1\n' >"$raw"
for rep in $(seq 1 "$reps"); do
  for mode in $modes; do
    for at_once in 1 "$parallel"; do
      prepare
      dir=$(run_config "$mode" "$at_once")
      out="$results/$mode-databases$at_once-$rep.out"
      read -r load1 _ </proc/loadavg
      start=$(date +%s.%N)
      set +e
      if [ -n "$pauses" ]; then
        (cd "$dir" && TZ=UTC /usr/bin/time -f '%U %S %M' -o "$work/time" "$build/db-archiver-once" >"$out" 2>"$out.err")
      else
        TZ=UTC /usr/bin/time -f '%U %S %M' -o "$work/time" \
          "$build/bench/archive-bench" --config "$dir/db_config.yml" "$cutoff" >"$out" 2>"$out.err"
      fi
      code=$?
      set -e
      end=$(date +%s.%N)
      if [ "$code" -ne 0 ]; then
        echo "$mode with databases: $at_once failed (exit $code):" >&2; tail -n 20 "$out.err" "$out" >&2; exit 1
      fi
      verify "$mode with databases: $at_once"
      read -r user sys rss <"$work/time"
      printf '%s\t%s\t%s\t%.3f\t%.2f\t%s\t%s\n' "$mode" "$at_once" "$rep" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
        "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rss" "$load1" | tee -a "$raw" >&2
    done
  done
done

# Medians per mode and setting, and P at once against one at a time.
pause_words=without; [ -n "$pauses" ] && pause_words=with
awk -F'\t' -v d="$databases" -v n="$rows" -v p="$parallel" -v pauses="$pause_words" '
  NR == 1 { next }
  { key = $1 SUBSEP $2; k = ++cnt[key]; wall[key, k] = $4; cpu[key, k] = $5; rss[key, k] = $6
    if (!(($1) in seen)) { seen[$1] = 1; modes[++nm] = $1 } }
  function median(arr, key, c,   i, j, v, t) {
    for (i = 1; i <= c; i++) v[i] = arr[key, i] + 0
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  END {
    printf "%d databases x %d old orders rows, one run each, %s the pause after each table\n\n", d, n, pauses
    print "| mode | databases at once | runs | median wall s | client CPU s | peak RSS MiB | x databases: 1 | at most | |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|---|"
    for (i = 1; i <= nm; i++) {
      one = median(wall, modes[i] SUBSEP 1, cnt[modes[i] SUBSEP 1])
      split("1 " p, settings, " ")
      for (s = 1; s <= 2; s++) {
        key = modes[i] SUBSEP settings[s]; c = cnt[key]; w = median(wall, key, c)
        x = one > 0 ? w / one : 0
        printf "| %s | %d | %d | %.2f | %.2f | %.1f | %.2f | %s | %s |\n", modes[i], settings[s], c, w,
               median(cpu, key, c), median(rss, key, c) / 1024, x, s == 2 ? "0.35" : "",
               s == 2 ? (x <= 0.35 ? "met" : "not met") : ""
      }
    }
  }' "$raw" | tee "$results/summary.md"
echo "results in $results" >&2
