#!/usr/bin/env bash
# The archive benchmark: db-archiver's table archive of `orders` against
# pt-archiver (bulk and row mode) and the server's own INSERT ... SELECT plus
# DELETE, on a private MariaDB (or, with --mysql, MySQL 9.7) with durable
# InnoDB defaults.
#
#   bench/run.sh [--mysql] [--sizes "10000 100000 1000000"] [--reps 3] [--reps-large R]
#                [--large-from 1000000] [--tools "db-archiver db-archiver-chunked pt-bulk pt-row floor"]
#                [--profile N] [--build DIR] [--results DIR] [--summary-only] [--baseline BIN]
#
# Tools: db-archiver (paged) and db-archiver-chunked (1000 rows a chunk)
# archive `orders` alone through archive-bench; db-archiver-chunked-wN
# (N = 1 to 16: -w1, -w2, -w4, -w8, ...) is one whole chunked run from a
# db_config.yml whose `archive:` mapping says `workers: N`, with no pauses;
# pt-bulk and pt-row are pt-archiver's bulk and row modes; floor is the
# server's own INSERT ... SELECT and DELETE in one transaction.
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
# checksums over every column); a mismatch stops the benchmark. --reps-large sets the repetitions for sizes of at least
# --large-from rows (default: --reps). --profile N records a perf profile
# of archive-bench's client side at size N. Results go to --results (default
# BUILD/bench-results, or BUILD/bench-results-mysql): runs.tsv, summary.md,
# each tool's output.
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
    *) sed -n '2,32p' "$0" >&2; exit 64 ;;
  esac
done
[ -n "$reps_large" ] || reps_large=$reps
suffix=""; [ "$flavour" = mysql ] && suffix=-mysql
[ -n "$results" ] || results="$build/bench-results$suffix"
raw="$results/runs.tsv"

# Medians per size and tool, the ratios to db-archiver, to the floor and to
# pt-archiver bulk, the speed-up of each workers count over one worker, the
# growth exponent of each tool's time between consecutive sizes, and the
# chunked mode's limits with 4 workers beside what was measured.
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
               ratio(w, m[n, "db-archiver"]), ratio(w, m[n, "floor"]), ratio(w, m[n, "pt-bulk"]), speedup,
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
    }' "$raw" >"$summary"
  cat "$summary"
}
if [ -n "$summary_only" ]; then summarize; exit 0; fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" archive-bench >/dev/null
bench_bin="$build/bench/archive-bench"

sandbox="$build/bench-sandbox$suffix"
mkdir -p "$results"
start_opts=(); [ "$flavour" = mysql ] && start_opts=(--mysql)
"$root/scripts/sandbox.sh" start "$sandbox" "${start_opts[@]}" >/dev/null
trap '"$root/scripts/sandbox.sh" stop "$sandbox"' EXIT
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

cutoff="2026-12-01 00:00:00"
columns=(orders_id orders_no trade_no user_id course_id pay_money pay_way status create_time
  refund_content orders_type vip_name_type course_details_id course_details_ids qd_money
  sys_user_id one_money one_user_id two_money two_user_id pay_time is_valid alipay_uid
  alipay_pay_count pay_diamond diamond)
digest() {  # every column, NULL as '~'
  local parts="" c
  for c in "${columns[@]}"; do parts+=",IFNULL(CAST($c AS CHAR),'~')"; done
  echo "CONCAT_WS('|'$parts)"
}
# Count, and two independent sums over a digest of every column of every row.
checksum() {  # table, condition
  local row_text; row_text=$(digest)
  sql -e "SELECT COUNT(*), IFNULL(SUM(CRC32($row_text)),0),
                 IFNULL(BIT_XOR(CAST(CONV(LEFT($(md5 "$row_text"),16),16,10) AS UNSIGNED)),0)
          FROM $1 WHERE $2" | tr '\t' ' '
}

# N rows before the cutoff, spread over the 60 days before it in key order
# as real orders are, and N/10 + 100 after it; a few of these have no
# create_time at all, which no tool may archive.
seed() {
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
  expect_copy=$(checksum orders_seed "create_time < '$cutoff'")
  expect_live=$(checksum orders_seed "NOT (create_time < '$cutoff') OR create_time IS NULL")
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

prepare() {
  sql -e "TRUNCATE orders_copy1; TRUNCATE orders; INSERT INTO orders SELECT * FROM orders_seed"
  settle
}

verify() {  # tool, n, rep
  local copy live want=$expect_copy
  copy=$(checksum orders_copy1 "1")
  live=$(checksum orders "1")
  if [ "$copy" != "$want" ] || [ "$live" != "$expect_live" ]; then
    echo "MISMATCH after $1 N=$2 rep $3: copy [$copy] want [$want]; live [$live] want [$expect_live]" >&2
    exit 1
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

# The db_config.yml of a whole run over the bench database: mode, workers.
# shellcheck disable=SC1091
. "$here/config.sh"
run_config() {  # mode, workers
  local file="$results/db_config-$1-w$2.yml"
  write_run_config "$file" bench -- "mode: $1" "chunk_rows: 1000" "workers: $2"
  echo "$file"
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
    db-archiver-chunked-w*) TZ=UTC timed "$bin" --config "$(run_config chunked "${1#db-archiver-chunked-w}")" "$cutoff" >"$2" ;;
    pt-bulk) timed pt-archiver --source "$dsn_pt" "${pt_common[@]}" --commit-each --bulk-insert --bulk-delete >"$2" ;;
    pt-row) timed pt-archiver --source "$dsn_pt" "${pt_common[@]}" --txn-size 1000 >"$2" ;;
    floor) timed "$root/scripts/sandbox.sh" sql "$sandbox" bench <<<"$floor_sql" >"$2" ;;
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
      prepare
      out="$results/$tool-$n-$rep.out"
      # The machine's load when the run starts, to tell a quiet run from a
      # disturbed one.
      read -r load1 _ </proc/loadavg
      start=$(date +%s.%N)
      if ! run_tool "$tool" "$out" 2>"$out.err"; then
        echo "$tool failed at N=$n rep $rep:" >&2; tail -n 20 "$out.err" >&2; exit 1
      fi
      end=$(date +%s.%N)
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
  seed "$profile_n"
  prepare
  perf record -q -g --call-graph dwarf -F 999 -o "$results/perf.data" -- \
    "$bench_bin" "$dsn_arch" "$cutoff" >/dev/null 2>"$results/perf-record.err"
  verify db-archiver "$profile_n" profile
  perf report -i "$results/perf.data" --no-children --percent-limit 1 --stdio --sort dso,symbol \
    -g none 2>/dev/null | grep -v '^$' >"$results/perf-report.txt"
  head -60 "$results/perf-report.txt"
fi
echo "results in $results" >&2
