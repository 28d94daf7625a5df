#!/usr/bin/env bash
# The archive benchmark: db-archiver's table archive of `orders` against
# pt-archiver (bulk and row mode) and the server's own INSERT ... SELECT plus
# DELETE, on a private MariaDB (or, with --mysql, MySQL 9.7) with durable
# InnoDB defaults.
#
#   bench/run.sh [--mysql] [--sizes "10000 100000 1000000"] [--reps 3] [--reps-large R]
#                [--large-from 1000000] [--tools "db-archiver db-archiver-chunked pt-bulk pt-row floor"]
#                [--profile N] [--build DIR] [--results DIR] [--summary-only] [--baseline BIN]
#                [--fit-from 100000] [--fit-to N] [--statements]
#
# Tools: db-archiver (paged) and db-archiver-chunked (1000 rows a chunk)
# archive `orders` alone through archive-bench; db-archiver-chunked-wN
# (N = 1 to 16: -w1, -w2, -w4, -w8, ...) is one whole chunked run from a
# db_config.yml whose `archive:` mapping says `workers: N`, with no pauses;
# pt-bulk and pt-row are pt-archiver's bulk and row modes; floor is the
# server's own INSERT ... SELECT and DELETE in one transaction.
# server-chunks-sS (S = 1 to 64: -s1, -s4, ...) is the limit of a chunked
# archive whose copies the server makes: bench/server-chunks sends, per
# chunk of 1000 old keys, START TRANSACTION, INSERT INTO orders_copy1
# (columns) SELECT columns FROM orders WHERE orders_id BETWEEN ? AND ? AND
# create_time < ?, the DELETE of the same condition and COMMIT, in S
# sessions at READ COMMITTED on disjoint key ranges; server-chunks-list-sS
# the same with each chunk's 1000 keys as an IN list; server-chunks-filter-sS
# with the key range and the list as a test on each row (`key + 0 IN`).
# The table `audit_blob` (JSON and BLOB columns, about 1 KiB a row) is
# archived by db-archiver-blob-wN: a whole chunked run with N workers from a
# db_config.yml that declares it (`tables: [{name: audit_blob, time_column:
# created_at}]`); floor-blob and server-chunks-blob-sS are its floor and its
# server-side chunks. A build that does not archive declared tables makes
# db-archiver-blob-wN fail, with no time recorded.
# --baseline BIN: the archive-bench of another build (an earlier commit);
# a tool named with "@base" (db-archiver@base, db-archiver-chunked@base)
# runs it in the same series, to tell a change of the code from the
# machine's noise.
#
# For every size N the rows are seeded once into a template table; before
# every single run `orders` is refilled from it and `orders_copy1` emptied,
# so every tool starts from the same data. After every run the copy must hold
# exactly the template's rows before the cutoff, NULLs and every decimal
# digit included, and the live table exactly the others (count and
# checksums over every column); a mismatch stops the benchmark. The same
# holds for audit_blob and its copy. --reps-large sets the repetitions for
# sizes of at least --large-from rows (default: --reps). --profile N records
# a perf profile of archive-bench's client side at size N. --fit-from and
# --fit-to bound the sizes of the summary's growth exponents (least squares
# of log time on log rows, bench/exponent.sh). Results go to --results
# (default BUILD/bench-results, or BUILD/bench-results-mysql): runs.tsv,
# summary.md, each tool's output. Every run's client CPU and peak RSS come
# from /usr/bin/time. --statements writes, for every run, RUN.out.statements:
# the server's time per kind of statement during the run, with executions
# and time per execution (MySQL: performance_schema's digests; MariaDB,
# whose digests leave out prepared statements: every statement in the slow
# log, profiled by pt-query-digest). It costs the server time: not a series
# for the timings.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
sizes="10000 100000 1000000"
reps=3
reps_large=""
large_from=1000000
profile_n=""
summary_only=""
baseline=""
results=""
tools="db-archiver db-archiver-chunked pt-bulk pt-row floor"
build="$root/build-bench"
flavour=mariadb
fit_from=100000
fit_to=""
statements=""
while [ $# -gt 0 ]; do
  case "$1" in
    --mysql) flavour=mysql; shift ;;
    --sizes) sizes=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --reps-large) reps_large=$2; shift 2 ;;
    --large-from) large_from=$2; shift 2 ;;
    --profile) profile_n=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --summary-only) summary_only=1; shift ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --fit-from) fit_from=$2; shift 2 ;;
    --fit-to) fit_to=$2; shift 2 ;;
    --statements) statements=1; shift ;;
    *) sed -n '2,54p' "$0" >&2; exit 64 ;;
  esac
done
[ -n "$reps_large" ] || reps_large=$reps
suffix=""; [ "$flavour" = mysql ] && suffix=-mysql
[ -n "$results" ] || results="$build/bench-results$suffix"
raw="$results/runs.tsv"

# Medians per size and tool, the ratios to db-archiver, to the floor and to
# pt-archiver bulk, the speed-up of each workers count over one worker, the
# growth exponent of each tool's time between consecutive sizes, the
# chunked mode's limits with 4 workers and those against the server's own
# chunk statements beside what was measured, and each tool's growth
# exponent fitted over the sizes from --fit-from to --fit-to. The tools of
# audit_blob are compared with floor-blob, not with the orders tools.
summarize() {
  local summary="$results/summary.md"
  awk -F'\t' '
    NR == 1 { next }
    { key = $1 SUBSEP $2; k = ++cnt[key]; wall[key, k] = $4; cpu[key, k] = $5; rss[key, k] = $6
      chk[key, k] = $8; if ($8 != "") hascheck[key] = 1
      if (!(($1) in seen)) { seen[$1] = 1; sizes[++ns] = $1 }
      if (!(($2) in tseen)) { tseen[$2] = 1; tools[++nt] = $2 } }
    function median(arr, key, n,   i, j, v, t) {
      for (i = 1; i <= n; i++) v[i] = arr[key, i] + 0
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function ratio(w, base) { return base > 0 ? sprintf("%.2f", w / base) : "" }
    function blob(t) { return t ~ /blob/ }
    function floorOf(n, t) { return m[n, blob(t) ? "floor-blob" : "floor"] }
    # The row of a ratio between two tools at n, its limit (empty: none)
    # and whether it holds; "" when either did not run.
    function against(n, what, base, most, label,   x) {
      if (!(m[n, what] + 0 > 0 && m[n, base] + 0 > 0)) return ""
      x = ratio(m[n, what], m[n, base])
      return sprintf("| %s | %s / %s | %s x | %s | %s |\n", label, what, base, x, most == "" ? "" : most " x",
                     most == "" ? "" : (x + 0 <= most + 0 ? "met" : "not met"))
    }
    # The one-worker time a workers count is compared with: the -w1 run,
    # else the plain chunked one.
    function oneWorker(n) { return ((n, "db-archiver-chunked-w1") in m) ? m[n, "db-archiver-chunked-w1"] : m[n, "db-archiver-chunked"] }
    function limit(name, value, most, shown) {
      printf "| %s | %s | %s | %s |\n", name, shown, most, value == "" ? "not measured" : (value + 0 <= most + 0 ? "met" : "not met")
    }
    END {
      for (s = 1; s <= ns; s++) for (t = 1; t <= nt; t++) {
        n = sizes[s]; key = n SUBSEP tools[t]
        if (cnt[key]) { m[n, tools[t]] = median(wall, key, cnt[key]); r[n, tools[t]] = median(rss, key, cnt[key]) / 1024 }
      }
      print "| N | tool | runs | median wall s | rows/s | x db-archiver | x floor | x pt-bulk | speed-up over 1 worker | client CPU s | CPU / wall | peak RSS MiB | growth exponent | delete check s | check / wall |"
      print "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      for (s = 1; s <= ns; s++) for (t = 1; t <= nt; t++) {
        n = sizes[s]; key = n SUBSEP tools[t]; c = cnt[key]; if (!c) continue
        w = m[n, tools[t]]
        growth = ""
        if (s > 1 && m[sizes[s - 1], tools[t]] > 0)
          growth = sprintf("%.2f", log(w / m[sizes[s - 1], tools[t]]) / log(n / sizes[s - 1]))
        speedup = tools[t] ~ /^db-archiver-chunked-w[0-9]+$/ ? ratio(oneWorker(n), w) : ""
        check = ""; share = ""
        if (key in hascheck) { ck = median(chk, key, c); check = sprintf("%.2f", ck); share = sprintf("%.1f%%", 100 * ck / w) }
        printf "| %d | %s | %d | %.2f | %.0f | %s | %s | %s | %s | %.2f | %.1f%% | %.1f | %s | %s | %s |\n", n, tools[t], c, w, n / w,
               blob(tools[t]) ? "" : ratio(w, m[n, "db-archiver"]), ratio(w, floorOf(n, tools[t])),
               blob(tools[t]) ? "" : ratio(w, m[n, "pt-bulk"]), speedup,
               median(cpu, key, c), 100 * median(cpu, key, c) / w, r[n, tools[t]], growth, check, share
      }
      for (s = 1; s <= ns; s++) {
        n = sizes[s]; w4 = n SUBSEP "db-archiver-chunked-w4"; if (!(w4 in m)) continue
        printf "\nChunked mode with 4 workers at N = %d (the limits are set at 1000000):\n\n", n
        print "| limit | measured | at most | |"
        print "|---|---:|---:|---|"
        x = ratio(m[w4], m[n, "floor"]); limit("wall / floor", x, "1.00", x == "" ? "-" : x " x")
        x = ratio(m[w4], m[n, "pt-bulk"]); limit("wall / pt-archiver bulk", x, "0.25", x == "" ? "-" : x " x")
        x = sprintf("%.1f", r[w4]); limit("peak RSS MiB", x, "32", x)
      }
      for (s = 1; s <= ns; s++) {
        n = sizes[s]
        rows = against(n, m[n, "db-archiver-chunked-w1"] + 0 > 0 ? "db-archiver-chunked-w1" : "db-archiver-chunked",
                       "server-chunks-s1", "1.10", "chunked, 1 worker")
        rows = rows against(n, "db-archiver-chunked-w4", "server-chunks-s4", "1.10", "chunked, 4 workers")
        rows = rows against(n, "db-archiver-blob-w1", "server-chunks-blob-s1", "", "audit_blob, 1 worker")
        rows = rows against(n, "db-archiver-blob-w4", "server-chunks-blob-s4", "", "audit_blob, 4 workers")
        for (t = 1; t <= nt; t++) if (tools[t] ~ /^server-chunks/)
          rows = rows against(n, tools[t], blob(tools[t]) ? "floor-blob" : "floor", "", "the limit against the floor")
        if (rows == "") continue
        printf "\nAgainst the server'"'"'s own chunk statements at N = %d:\n\n", n
        print "| | ratio | measured | at most | |"
        print "|---|---|---:|---:|---|"
        printf "%s", rows
      }
      # Client CPU per 1,000,000 rows and peak RSS of every db-archiver run.
      own = 0
      for (t = 1; t <= nt; t++) if (tools[t] ~ /^db-archiver/) own = 1
      if (!own) exit
      printf "\nClient CPU per 1,000,000 rows (chunked: at most 1 s) and peak RSS (at most 32 MiB) of db-archiver:\n\n"
      print "| N | tool | client CPU s per 1,000,000 rows | | peak RSS MiB | |"
      print "|---:|---|---:|---|---:|---|"
      for (s = 1; s <= ns; s++) for (t = 1; t <= nt; t++) {
        n = sizes[s]; key = n SUBSEP tools[t]; c = cnt[key]; if (!c || tools[t] !~ /^db-archiver/) continue
        per = median(cpu, key, c) * 1000000 / n
        chunked = tools[t] ~ /chunked|blob/
        printf "| %d | %s | %.2f | %s | %.1f | %s |\n", n, tools[t], per, chunked ? (per <= 1 ? "met" : "not met") : "",
               r[n, tools[t]], r[n, tools[t]] <= 32 ? "met" : "not met"
      }
    }' "$raw" >"$summary"
  {
    printf '\nGrowth: exponent k of time = c * rows^k, least squares over the medians from %s rows to %s:\n\n' \
      "$fit_from" "${fit_to:-the largest size}"
    "$here/exponent.sh" --from "$fit_from" ${fit_to:+--to "$fit_to"} "$raw"
  } >>"$summary"
  cat "$summary"
}
if [ -n "$summary_only" ]; then summarize; exit 0; fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" archive-bench server-chunks >/dev/null
bench_bin="$build/bench/archive-bench"
chunks_bin="$build/bench/server-chunks"

# The table a tool archives: audit_blob for the *-blob tools, else orders.
table_of() { if [[ $1 == *blob* ]]; then echo audit_blob; else echo orders; fi; }
wanted=" "
for tool in $tools; do wanted+="$(table_of "${tool%@base}") "; done

sandbox="$build/bench-sandbox$suffix"
mkdir -p "$results"
start_opts=(); [ "$flavour" = mysql ] && start_opts=(--mysql)
"$root/scripts/sandbox.sh" start "$sandbox" "${start_opts[@]}" >/dev/null
trap '"$root/scripts/sandbox.sh" destroy "$sandbox"' EXIT
# shellcheck disable=SC1091
. "$sandbox/env"

sql() { "$root/scripts/sandbox.sh" sql "$sandbox" -N -B bench "$@"; }
# SQL on standard input, its MariaDB sequence tables made fit for the server.
portable_sql() { "$root/scripts/sandbox.sh" portable "$sandbox" | sql; }
status_table=information_schema.GLOBAL_STATUS
[ "$flavour" = mysql ] && status_table=performance_schema.global_status
# MD5() as SQL over $1; MySQL 9 has no MD5(), so there the first 32 digits
# of SHA2 stand in (the same length, other digits).
md5() { if [ "$flavour" = mysql ]; then echo "LEFT(SHA2($1, 256), 32)"; else echo "MD5($1)"; fi; }
"$root/scripts/sandbox.sh" sql "$sandbox" -e "CREATE DATABASE bench"
# pt-archiver's bulk insert loads local files, which MySQL refuses by
# default and MariaDB allows.
[ "$flavour" = mysql ] && "$root/scripts/sandbox.sh" sql "$sandbox" -e "SET GLOBAL local_infile = ON"
sql <"$root/scripts/schema.sql"
sql -e "CREATE TABLE orders_seed LIKE orders"
# A table no build knows: JSON and BLOB columns, about 1 KiB a row.
sql -e "CREATE TABLE audit_blob (
          id BIGINT NOT NULL PRIMARY KEY,
          created_at DATETIME NOT NULL,
          actor_id INT NOT NULL,
          action VARCHAR(32) NOT NULL,
          doc JSON NULL,
          payload BLOB NULL,
          KEY idx_created_at (created_at)
        ) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
        CREATE TABLE audit_blob_copy1 LIKE audit_blob;
        CREATE TABLE audit_blob_seed LIKE audit_blob"

cutoff="2026-12-01 00:00:00"
columns=(orders_id orders_no trade_no user_id course_id pay_money pay_way status create_time
  refund_content orders_type vip_name_type course_details_id course_details_ids qd_money
  sys_user_id one_money one_user_id two_money two_user_id pay_time is_valid alipay_uid
  alipay_pay_count pay_diamond diamond)
digest() {  # table; every column, NULL as '~', bytes as hex
  if [[ $1 == audit_blob* ]]; then
    echo "CONCAT_WS('|', id, created_at, actor_id, action, IFNULL(CAST(doc AS CHAR),'~'), IFNULL(HEX(payload),'~'))"
    return
  fi
  local parts="" c
  for c in "${columns[@]}"; do parts+=",IFNULL(CAST($c AS CHAR),'~')"; done
  echo "CONCAT_WS('|'$parts)"
}
# Count, and two independent sums over a digest of every column of every row.
checksum() {  # table, condition
  local row_text; row_text=$(digest "$1")
  sql -e "SELECT COUNT(*), IFNULL(SUM(CRC32($row_text)),0),
                 IFNULL(BIT_XOR(CAST(CONV(LEFT($(md5 "$row_text"),16),16,10) AS UNSIGNED)),0)
          FROM $1 WHERE $2" | tr '\t' ' '
}

# N rows before the cutoff, spread over the 60 days before it in key order
# as real orders are, and N/10 + 100 after it; a few of these have no
# create_time at all, which no tool may archive.
declare -A expect_copy expect_live
seed_orders() {
  local n=$1 after=$(( $1 / 10 + 100 ))
  portable_sql <<<"TRUNCATE orders_seed;
    INSERT INTO orders_seed SELECT
      seq, CONCAT('ORD', LPAD(seq, 14, '0')),
      IF(seq % 7 = 0, NULL, CONCAT('T', $(md5 seq))),
      seq % 50000 + 1, seq % 300 + 1, ROUND((seq * 37 % 100000) / 100, 2), seq % 3, seq % 4,
      IF(seq > $n AND seq % 97 = 0, NULL,
         IF(seq <= $n, TIMESTAMP('$cutoff') - INTERVAL ((($n - CAST(seq AS SIGNED)) * 5184000) DIV $n + 1) SECOND,
                       TIMESTAMP('$cutoff') + INTERVAL (seq - $n - 1) SECOND)),
      CASE WHEN seq % 10 = 0 THEN CONCAT('退款：课程重复购买，订单 ', seq)
           WHEN seq % 101 = 0 THEN 'refund 🎉 approved' ELSE NULL END,
      seq % 5, seq % 3, seq % 1000,
      CONCAT(seq % 1000, ',', seq % 1000 + 1, ',', seq % 1000 + 2),
      ROUND((seq % 5000) / 100, 2), seq % 20, ROUND((seq % 3000) / 100, 2),
      IF(seq % 3 = 0, NULL, seq % 40000), ROUND((seq % 1500) / 100, 2),
      IF(seq % 5 = 0, NULL, seq % 30000),
      IF(seq % 4 = 0, NULL, TIMESTAMP('$cutoff') - INTERVAL ((($n - CAST(seq AS SIGNED)) * 5184000) DIV $n) SECOND),
      1, IF(seq % 3 = 1, CONCAT('2088', LPAD(seq % 1000000000, 12, '0')), NULL),
      CAST(seq % 20 AS CHAR), ROUND((seq % 900) / 10, 2), seq % 1000
    FROM seq_1_to_$(( n + after ));"
  expect_copy[orders]=$(checksum orders_seed "create_time < '$cutoff'")
  expect_live[orders]=$(checksum orders_seed "NOT (create_time < '$cutoff') OR create_time IS NULL")
}

# N audit_blob rows before the cutoff over the 60 days before it and N/10 +
# 100 after it: a JSON document of about 340 bytes (4-byte characters in it)
# and 704 bytes of binary payload (every byte value), each NULL now and then.
seed_blob() {
  local n=$1 after=$(( $1 / 10 + 100 ))
  portable_sql <<<"TRUNCATE audit_blob_seed;
    INSERT INTO audit_blob_seed SELECT
      seq,
      IF(seq <= $n, TIMESTAMP('$cutoff') - INTERVAL ((($n - CAST(seq AS SIGNED)) * 5184000) DIV $n + 1) SECOND,
                    TIMESTAMP('$cutoff') + INTERVAL (seq - $n - 1) SECOND),
      seq % 5000 + 1, ELT(seq % 4 + 1, 'login', 'update', 'refund', 'export'),
      IF(seq % 13 = 0, NULL,
         JSON_OBJECT('id', seq, 'actor', seq % 5000, 'ip', CONCAT('10.', seq % 256, '.', seq DIV 256 % 256, '.', seq % 7),
                     'tags', JSON_ARRAY('audit', seq % 10, 'ü🎉'), 'note', REPEAT(CONCAT('note ', seq % 100, ' é; '), 20))),
      IF(seq % 17 = 0, NULL, REPEAT(UNHEX(SHA2(seq, 512)), 11))
    FROM seq_1_to_$(( n + after ));"
  expect_copy[audit_blob]=$(checksum audit_blob_seed "created_at < '$cutoff'")
  expect_live[audit_blob]=$(checksum audit_blob_seed "NOT (created_at < '$cutoff')")
}

# The seeds of the tables the tools archive, and their old keys in order
# (server-chunks cuts its chunks from them; not timed).
seed() {
  if [[ $wanted == *" orders "* ]]; then
    seed_orders "$1"
    sql -e "SELECT orders_id FROM orders_seed WHERE create_time < '$cutoff' ORDER BY orders_id" >"$results/keys-orders.txt"
  fi
  if [[ $wanted == *" audit_blob "* ]]; then
    seed_blob "$1"
    sql -e "SELECT id FROM audit_blob_seed WHERE created_at < '$cutoff' ORDER BY id" >"$results/keys-audit_blob.txt"
  fi
}

# Writes out InnoDB's dirty pages before a run (at most 60 s), so that no run
# pays for the refill before it; the flushing limit is back at its default
# while the run is measured.
settle() {
  sql -e "SET GLOBAL innodb_max_dirty_pages_pct = 0"
  for _ in $(seq 1 120); do
    local dirty
    dirty=$(sql -e "SELECT VARIABLE_VALUE FROM $status_table
                    WHERE VARIABLE_NAME='INNODB_BUFFER_POOL_PAGES_DIRTY'")
    [ "$dirty" -lt 50 ] && break
    sleep 0.5
  done
  sql -e "SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT"
}

prepare() {  # tool
  local t; t=$(table_of "$1")
  sql -e "TRUNCATE ${t}_copy1; TRUNCATE $t; INSERT INTO $t SELECT * FROM ${t}_seed"
  settle
}

verify() {  # tool, n, rep
  local t copy live; t=$(table_of "$1")
  copy=$(checksum "${t}_copy1" "1")
  live=$(checksum "$t" "1")
  if [ "$copy" != "${expect_copy[$t]}" ] || [ "$live" != "${expect_live[$t]}" ]; then
    echo "MISMATCH after $1 N=$2 rep $3 ($t): copy [$copy] want [${expect_copy[$t]}]; live [$live] want [${expect_live[$t]}]" >&2
    if [ "$t" = audit_blob ]; then
      echo "$1: $(sql -e "SELECT COUNT(*) FROM audit_blob WHERE created_at < '$cutoff'") old rows of audit_blob left live" >&2
    fi
    exit 1
  fi
}

# With --statements: the server's time per kind of statement in one run,
# costliest first. MySQL: its statement digests (picoseconds to
# milliseconds). MariaDB records no digest for a prepared statement's
# execution, so there every statement goes to the slow log, emptied before
# the run and profiled after it.
slow_log="$(cd "$results" && pwd)/slow.log"
if [ -n "$statements" ] && [ "$flavour" = mariadb ]; then
  [[ $slow_log != *"'"* ]] || { echo "--statements: the results folder's path holds a quote" >&2; exit 64; }
  sql -e "SET GLOBAL slow_query_log_file = '$slow_log'; SET GLOBAL long_query_time = 0; SET GLOBAL slow_query_log = ON"
fi
statements_reset() {
  [ -n "$statements" ] || return 0
  if [ "$flavour" = mysql ]; then
    sql -e "TRUNCATE TABLE performance_schema.events_statements_summary_by_digest"
  else
    : >"$slow_log"
  fi
}
statements_dump() {  # file
  [ -n "$statements" ] || return 0
  if [ "$flavour" = mysql ]; then
    {
      printf 'executions\ttotal_ms\tavg_ms\tstatement\n'
      sql -e "SELECT COUNT_STAR, ROUND(SUM_TIMER_WAIT / 1e9, 1), ROUND(AVG_TIMER_WAIT / 1e9, 3), LEFT(DIGEST_TEXT, 200)
              FROM performance_schema.events_statements_summary_by_digest
              WHERE DIGEST_TEXT NOT LIKE '%performance_schema%' ORDER BY SUM_TIMER_WAIT DESC LIMIT 25"
    } >"$1"
  else
    cp "$slow_log" "$1.slow.log"
    pt-query-digest --report-format profile --limit 25 "$1.slow.log" >"$1" 2>&1
  fi
}

# L=1: --bulk-insert loads each chunk with LOAD DATA LOCAL INFILE.
dsn_pt="h=$SANDBOX_HOST,P=$SANDBOX_PORT,u=$SANDBOX_USER,p=$SANDBOX_PASSWORD,D=bench,t=orders,L=1"
pt_common=(--charset utf8mb4 --dest t=orders_copy1 --where "create_time < '$cutoff'" --limit 1000)
export PERL5LIB="$here/perl" PERL5OPT=-MUtf8mb4Alias
dsn_arch="$SANDBOX_USER:$SANDBOX_PASSWORD@tcp($SANDBOX_HOST:$SANDBOX_PORT)/bench?charset=utf8mb4&parseTime=True&loc=Local"
# MySQL: the server's public key file for the password over plain TCP.
[ -n "${SANDBOX_PUBLIC_KEY:-}" ] && dsn_arch+="&serverPublicKey=${SANDBOX_PUBLIC_KEY//\//%2F}"
floor_sql="START TRANSACTION;
INSERT INTO orders_copy1 SELECT * FROM orders WHERE create_time < '$cutoff';
DELETE FROM orders WHERE create_time < '$cutoff';
COMMIT;"
floor_blob_sql="START TRANSACTION;
INSERT INTO audit_blob_copy1 SELECT * FROM audit_blob WHERE created_at < '$cutoff';
DELETE FROM audit_blob WHERE created_at < '$cutoff';
COMMIT;"

# The db_config.yml of a whole run over the bench database: mode, workers.
# shellcheck disable=SC1091
. "$here/config.sh"
run_config() {  # mode, workers
  local file="$results/db_config-$1-w$2.yml"
  write_run_config "$file" bench -- "mode: $1" "chunk_rows: 1000" "workers: $2"
  echo "$file"
}
# A chunked run over audit_blob alone, declared in the configuration.
blob_config() {  # workers
  local file="$results/db_config-blob-w$1.yml"
  write_run_config "$file" bench -- "mode: chunked" "chunk_rows: 1000" "workers: $1" \
    "tables:" "  - name: audit_blob" "    time_column: created_at"
  echo "$file"
}

# The server's own chunk statements from a plain client, S sessions.
server_chunks() {  # table, key, time column, sessions, range|list
  BENCH_HOST=$SANDBOX_HOST BENCH_PORT=$SANDBOX_PORT BENCH_USER=$SANDBOX_USER BENCH_PASSWORD=$SANDBOX_PASSWORD \
    BENCH_DATABASE=bench BENCH_PUBLIC_KEY=${SANDBOX_PUBLIC_KEY:-} \
    timed "$chunks_bin" --table "$1" --key "$2" --time "$3" --cutoff "$cutoff" --keys "$results/keys-$1.txt" \
    --chunk 1000 --sessions "$4" --by "$5"
}

# Runs one tool under /usr/bin/time, which notes the client's CPU time and
# peak RSS. A further tool (another mode of db-archiver, say
# "db-archiver-chunked") is one more branch here and a name in --tools;
# a line "check_s SECONDS" on its standard error fills the delete-check
# columns.
timed() { /usr/bin/time -f '%U %S %M' -o "$results/time.tmp" "$@"; }
run_tool() {  # tool, output file
  local bin=$bench_bin tool=$1
  if [[ $tool == *@base ]]; then
    [ -n "$baseline" ] || { echo "$tool: no --baseline given" >&2; return 64; }
    bin=$baseline; tool=${tool%@base}
  fi
  case "$tool" in
    db-archiver) timed "$bin" "$dsn_arch" "$cutoff" >"$2" ;;
    # Chunked mode, 1000 rows per transaction as pt-archiver's --limit;
    # where the chunks spent their time goes to the .err file.
    db-archiver-chunked) timed "$bin" "$dsn_arch" "$cutoff" --chunked 1000 >"$2" ;;
    # A whole chunked run with N workers per table, as configured.
    db-archiver-chunked-w*) TZ=UTC timed "$bin" --config "$(run_config chunked "${tool#db-archiver-chunked-w}")" "$cutoff" >"$2" ;;
    pt-bulk) timed pt-archiver --source "$dsn_pt" "${pt_common[@]}" --commit-each --bulk-insert --bulk-delete >"$2" ;;
    pt-row) timed pt-archiver --source "$dsn_pt" "${pt_common[@]}" --txn-size 1000 >"$2" ;;
    floor) timed "$root/scripts/sandbox.sh" sql "$sandbox" bench <<<"$floor_sql" >"$2" ;;
    server-chunks-s[0-9]*) server_chunks orders orders_id create_time "${tool#server-chunks-s}" range >"$2" ;;
    server-chunks-list-s[0-9]*) server_chunks orders orders_id create_time "${tool#server-chunks-list-s}" list >"$2" ;;
    server-chunks-filter-s[0-9]*) server_chunks orders orders_id create_time "${tool#server-chunks-filter-s}" filter >"$2" ;;
    server-chunks-blob-s[0-9]*) server_chunks audit_blob id created_at "${tool#server-chunks-blob-s}" range >"$2" ;;
    # audit_blob declared in the configuration, N workers.
    db-archiver-blob-w[0-9]*) TZ=UTC timed "$bin" --config "$(blob_config "${tool#db-archiver-blob-w}")" "$cutoff" >"$2" ;;
    floor-blob) timed "$root/scripts/sandbox.sh" sql "$sandbox" bench <<<"$floor_blob_sql" >"$2" ;;
    *) echo "unknown tool $1" >&2; return 64 ;;
  esac
}

printf 'n\ttool\trep\twall_s\tcpu_s\tmaxrss_kib\tload1\tcheck_s\n' >"$raw"
for n in $sizes; do
  r=$reps; [ "$n" -ge "$large_from" ] && r=$reps_large
  echo "== N=$n: seeding" >&2
  seed "$n"
  for rep in $(seq 1 "$r"); do
    for tool in $tools; do
      prepare "$tool"
      out="$results/$tool-$n-$rep.out"
      # The machine's load when the run starts, to tell a quiet run from a
      # disturbed one.
      read -r load1 _ </proc/loadavg
      statements_reset
      start=$(date +%s.%N)
      if ! run_tool "$tool" "$out" 2>"$out.err"; then
        echo "$tool failed at N=$n rep $rep:" >&2; tail -n 20 "$out.err" >&2
        if [[ $tool == db-archiver-blob-* ]]; then
          echo "$tool: audit_blob was not archived: a build without declared tables (the archive mapping's" \
               "tables: key) or the table refused, as the lines above say; no time recorded" >&2
        fi
        exit 1
      fi
      end=$(date +%s.%N)
      statements_dump "$out.statements"
      read -r user sys rss <"$results/time.tmp"
      verify "$tool" "$n" "$rep"
      wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
      cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
      # The source delete's check, for the tools that report it.
      check=$(awk '$1 == "check_s" { print $2 }' "$out.err")
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$n" "$tool" "$rep" "$wall" "$cpu" "$rss" "$load1" "$check" |
        tee -a "$raw" >&2
    done
  done
done


summarize

if [ -n "$profile_n" ]; then
  echo "== profile of archive-bench at N=$profile_n" >&2
  wanted=" orders "
  seed "$profile_n"
  prepare db-archiver
  perf record -q -g --call-graph dwarf -F 999 -o "$results/perf.data" -- \
    "$bench_bin" "$dsn_arch" "$cutoff" >/dev/null 2>"$results/perf-record.err"
  verify db-archiver "$profile_n" profile
  perf report -i "$results/perf.data" --no-children --percent-limit 1 --stdio --sort dso,symbol \
    -g none 2>/dev/null | grep -v '^$' >"$results/perf-report.txt"
  head -60 "$results/perf-report.txt"
fi
echo "results in $results" >&2
