#!/usr/bin/env bash
# The archive benchmark on a cluster: db-archiver's chunked mode over
# `orders` on a 3-node MariaDB Galera cluster or a 3-member MySQL Group
# Replication group (single-primary) of its own, beside the floor and the
# server's own chunk statements on the same cluster, with what the other
# nodes went through during each run.
#
#   bench/cluster.sh --galera|--group-replication [--rows 1000000] [--reps 1]
#                    [--tools "floor server-chunks-s1 server-chunks-s4 db-archiver-chunked-w1 db-archiver-chunked-w4"]
#                    [--build DIR] [--no-build] [--results DIR] [--sample-ms 200] [--summary-only]
#
# --no-build takes BUILD/bench/archive-bench and BUILD/bench/server-chunks as
# they are (a build directory another build is using at the moment);
# --summary-only makes summary.md again from the runs.tsv in --results.
# The cluster is started with scripts/sandbox.sh --galera / --group-replication
# in BUILD/bench-cluster-KIND and destroyed at the end. Every run goes to the
# writer (Galera node 1, the group's primary). Tools, as in bench/run.sh:
# floor (INSERT ... SELECT and DELETE of every old row in one transaction;
# on the group the transaction size limit is lifted for it, as a write set
# of 1,000,000 rows is over the default 150 MB), server-chunks-sS (the
# server's own statements per chunk of 1000 keys in S sessions),
# db-archiver-chunked-wN (one whole chunked run with N workers).
#
# Before each run `orders` is refilled from a seed table in parts of 50,000
# rows (under the cluster's write-set limits), `orders_copy1` emptied, every
# node waited for until it has applied everything. During the run every
# node is sampled every --sample-ms: Galera its receive queue
# (wsrep_local_recv_queue), the group every member's certification and
# applier queues (performance_schema.replication_group_member_stats). After
# it: Galera each node's wsrep_local_recv_queue_max since a FLUSH STATUS
# before the run and its wsrep_flow_control_paused_ns delta; the group each
# member's Gr_flow_control_throttle_time_sum delta (microseconds, from the
# server's component_group_replication_flow_control_stats, installed on every
# member first). "catch-up s" is how long after the run's end the slowest
# node took to apply everything. Every node's copy and live tables are then
# checked against the seed (count, CRC32 sum, MD5 XOR over every column,
# NULLs included) and CHECKSUM TABLE compared across nodes; a mismatch
# stops the benchmark.
#
# Results in --results (default BUILD/bench-cluster-KIND-results): runs.tsv,
# summary.md, each run's output and samples.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
kind=""
rows=1000000
reps=1
tools="floor server-chunks-s1 server-chunks-s4 db-archiver-chunked-w1 db-archiver-chunked-w4"
build="$root/build-bench"
results=""
sample_ms=200
no_build=""
summary_only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --galera) kind=galera; shift ;;
    --group-replication) kind=group-replication; shift ;;
    --rows) rows=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-build) no_build=1; shift ;;
    --summary-only) summary_only=1; shift ;;
    --results) results=$2; shift 2 ;;
    --sample-ms) sample_ms=$2; shift 2 ;;
    *) sed -n '2,40p' "$0" >&2; exit 64 ;;
  esac
done
[ -n "$kind" ] || { sed -n '2,40p' "$0" >&2; exit 64; }
[ -n "$results" ] || results="$build/bench-cluster-$kind-results"
mkdir -p "$results"
results=$(cd "$results" && pwd)
raw="$results/runs.tsv"

# Medians per tool; the per-node figures as the largest over the nodes,
# each run's.
summarize() {
awk -F'\t' -v kind="$kind" '
  NR == 1 { next }
  { t = $1; k = ++cnt[t]; wall[t, k] = $3
    if (!(t in seen)) { seen[t] = 1; order[++nt] = t }
    runs[t] = runs[t] (k > 1 ? ", " : "") $3
    nq = split($7, q, ","); m = 0; for (i = 1; i <= nq; i++) if (q[i] + 0 > m) m = q[i] + 0
    peaks[t] = peaks[t] (k > 1 ? ", " : "") m
    if ($8 != "") { na = split($8, a, ","); m = 0; for (i = 1; i <= na; i++) if (a[i] + 0 > m) m = a[i] + 0
                    appl[t] = appl[t] (k > 1 ? ", " : "") m }
    if ($9 != "") { nm = split($9, qm, ","); m = 0; for (i = 1; i <= nm; i++) if (qm[i] + 0 > m) m = qm[i] + 0
                    qmax[t] = qmax[t] (k > 1 ? ", " : "") m }
    np = split($10, p, ","); m = 0; for (i = 1; i <= np; i++) if (p[i] + 0 > m) m = p[i] + 0
    fc[t] = fc[t] (k > 1 ? ", " : "") (p[1] == "-" ? "-" : m)
    catchup[t] = catchup[t] (k > 1 ? ", " : "") $11
    load[t] = load[t] (k > 1 ? ", " : "") $6 }
  function median(t, n,   i, j, v, s) {
    for (i = 1; i <= n; i++) v[i] = wall[t, i] + 0
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { s = v[i]; v[i] = v[j]; v[j] = s }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= nt; i++) if (order[i] == "floor") floor = median("floor", cnt["floor"])
    if (kind == "galera")
      print "| tool | runs | median wall s | each run s | x floor | recv queue peak (sampled) | wsrep_local_recv_queue_max | flow control paused s | catch-up s | load |"
    else
      print "| tool | runs | median wall s | each run s | x floor | certification queue peak | applier queue peak | flow-control throttle s | catch-up s | load |"
    print "|---|---:|---:|---|---:|---|---|---|---|---|"
    for (i = 1; i <= nt; i++) {
      t = order[i]; md = median(t, cnt[t])
      x = floor > 0 ? sprintf("%.2f", md / floor) : ""
      if (kind == "galera")
        printf "| %s | %d | %.2f | %s | %s | %s | %s | %s | %s | %s |\n", t, cnt[t], md, runs[t], x, peaks[t], qmax[t], fc[t], catchup[t], load[t]
      else
        printf "| %s | %d | %.2f | %s | %s | %s | %s | %s | %s | %s |\n", t, cnt[t], md, runs[t], x, peaks[t], appl[t], fc[t], catchup[t], load[t]
    }
  }' "$raw" | tee "$results/summary.md"
}
if [ -n "$summary_only" ]; then summarize; exit 0; fi

if [ -z "$no_build" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" archive-bench server-chunks >/dev/null
fi
bench_bin="$build/bench/archive-bench"
chunks_bin="$build/bench/server-chunks"

cluster="$build/bench-cluster-$kind"
"$root/scripts/sandbox.sh" destroy "$cluster" >/dev/null 2>&1 || true
"$root/scripts/sandbox.sh" "--$kind" "$cluster" >&2
sampler=""
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true
  "$root/scripts/sandbox.sh" destroy "$cluster"
}
trap cleanup EXIT
nodes=3
# shellcheck disable=SC1091
. "$cluster/node1/env"
flavour=$SANDBOX_VERSION

# SQL on node $1 (1 to 3), database bench.
nsql() { local n=$1; shift; "$root/scripts/sandbox.sh" sql "$cluster/node$n" -N -B "$@"; }
sql() { nsql 1 bench "$@"; }
portable_sql() { "$root/scripts/sandbox.sh" portable "$cluster" | sql; }
status_table=information_schema.GLOBAL_STATUS
[ "$flavour" = mysql ] && status_table=performance_schema.global_status
status_of() {  # node, variable
  nsql "$1" -e "SELECT VARIABLE_VALUE FROM $status_table WHERE VARIABLE_NAME = '$2'"
}
md5() { if [ "$flavour" = mysql ]; then echo "LEFT(SHA2($1, 256), 32)"; else echo "MD5($1)"; fi; }

if [ "$kind" = group-replication ]; then
  for n in $(seq 1 $nodes); do
    ro=$(nsql "$n" -e "SELECT @@GLOBAL.super_read_only")
    nsql "$n" -e "SET SESSION sql_log_bin = 0; SET GLOBAL super_read_only = OFF;
                  INSTALL COMPONENT 'file://component_group_replication_flow_control_stats';
                  SET GLOBAL super_read_only = $ro" \
      || echo "member $n: no flow-control figures" >&2
  done
fi
nsql 1 -e "CREATE DATABASE bench"
sql <"$root/scripts/schema.sql"
sql -e "CREATE TABLE orders_seed LIKE orders"

cutoff="2026-12-01 00:00:00"
columns=(orders_id orders_no trade_no user_id course_id pay_money pay_way status create_time
  refund_content orders_type vip_name_type course_details_id course_details_ids qd_money
  sys_user_id one_money one_user_id two_money two_user_id pay_time is_valid alipay_uid
  alipay_pay_count pay_diamond diamond)
digest() {
  local parts="" c
  for c in "${columns[@]}"; do parts+=",IFNULL(CAST($c AS CHAR),'~')"; done
  echo "CONCAT_WS('|'$parts)"
}
checksum() {  # node, table, condition
  local row_text; row_text=$(digest)
  nsql "$1" bench -e "SELECT COUNT(*), IFNULL(SUM(CRC32($row_text)),0),
                 IFNULL(BIT_XOR(CAST(CONV(LEFT($(md5 "$row_text"),16),16,10) AS UNSIGNED)),0)
          FROM $2 WHERE $3" | tr '\t' ' '
}

part=50000
total=$(( rows + rows / 10 + 100 ))
# The rows of bench/run.sh's seed: `rows` before the cutoff over the 60
# days before it, rows/10 + 100 after it, NULLs in many columns.
echo "== seeding $rows old rows" >&2
for lo in $(seq 1 $part "$total"); do
  hi=$(( lo + part - 1 )); [ "$hi" -gt "$total" ] && hi=$total
  n=$rows
  portable_sql <<<"INSERT INTO orders_seed SELECT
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
    FROM seq_${lo}_to_${hi};"
done
expect_copy=$(checksum 1 orders_seed "create_time < '$cutoff'")
expect_live=$(checksum 1 orders_seed "NOT (create_time < '$cutoff') OR create_time IS NULL")
sql -e "SELECT orders_id FROM orders_seed WHERE create_time < '$cutoff' ORDER BY orders_id" >"$results/keys-orders.txt"

# Waits until every node has applied what node 1 committed; prints the
# seconds it took.
catch_up() {
  local start end n
  start=$(date +%s.%N)
  if [ "$kind" = galera ]; then
    for n in $(seq 1 $nodes); do nsql "$n" -e "SET SESSION wsrep_sync_wait = 1; SELECT 1 FROM bench.orders LIMIT 0" >/dev/null; done
  else
    local gtids; gtids=$(nsql 1 -e "SELECT @@GLOBAL.gtid_executed" | tr -d '\n')
    for n in $(seq 1 $nodes); do
      [ "$(nsql "$n" -e "SELECT WAIT_FOR_EXECUTED_GTID_SET('$gtids', 3600)")" = 0 ] \
        || { echo "node $n did not catch up" >&2; exit 1; }
    done
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}

prepare() {
  local lo hi
  sql -e "TRUNCATE orders_copy1; TRUNCATE orders"
  for lo in $(seq 1 $part "$total"); do
    hi=$(( lo + part - 1 ))
    sql -e "INSERT INTO orders SELECT * FROM orders_seed WHERE orders_id BETWEEN $lo AND $hi"
  done
  catch_up >/dev/null
  # Every node's dirty pages written out (at most 60 s each).
  for n in $(seq 1 $nodes); do
    nsql "$n" -e "SET GLOBAL innodb_max_dirty_pages_pct = 0"
    for _ in $(seq 1 120); do
      [ "$(status_of "$n" INNODB_BUFFER_POOL_PAGES_DIRTY)" -lt 50 ] && break
      sleep 0.5
    done
    nsql "$n" -e "SET GLOBAL innodb_max_dirty_pages_pct = DEFAULT"
  done
}

# The figures each node keeps: Galera's flow-control pause (ns), the
# group's throttle time (us, empty where the server has no such figure).
fc_counter() {  # node
  if [ "$kind" = galera ]; then status_of "$1" wsrep_flow_control_paused_ns
  else status_of "$1" Gr_flow_control_throttle_time_sum; fi
}

# Every node's queues every sample_ms, one line per sample and node:
#   node queue [applier]
sample() {  # file
  local wait_s; wait_s=$(awk -v m="$sample_ms" 'BEGIN { printf "%.3f", m / 1000 }')
  while :; do
    for n in $(seq 1 $nodes); do
      if [ "$kind" = galera ]; then
        echo "$n $(status_of "$n" wsrep_local_recv_queue)"
      else
        nsql "$n" -e "SELECT $n, COUNT_TRANSACTIONS_IN_QUEUE, COUNT_TRANSACTIONS_REMOTE_IN_APPLIER_QUEUE
                      FROM performance_schema.replication_group_member_stats
                      WHERE MEMBER_ID = @@GLOBAL.server_uuid" | tr '\t' ' '
      fi
    done
    sleep "$wait_s"
  done >>"$1" 2>/dev/null
}

export SANDBOX_HOST SANDBOX_PORT SANDBOX_USER SANDBOX_PASSWORD SANDBOX_PUBLIC_KEY
# shellcheck disable=SC1091
. "$here/config.sh"
floor_sql="START TRANSACTION;
INSERT INTO orders_copy1 SELECT * FROM orders WHERE create_time < '$cutoff';
DELETE FROM orders WHERE create_time < '$cutoff';
COMMIT;"
timed() { /usr/bin/time -f '%U %S %M' -o "$results/time.tmp" "$@"; }
run_tool() {  # tool, output file
  case "$1" in
    floor)
      if [ "$kind" = group-replication ]; then
        for n in $(seq 1 $nodes); do nsql "$n" -e "SET GLOBAL group_replication_transaction_size_limit = 0"; done
      fi
      timed "$root/scripts/sandbox.sh" sql "$cluster/node1" bench <<<"$floor_sql" >"$2"
      if [ "$kind" = group-replication ]; then
        for n in $(seq 1 $nodes); do nsql "$n" -e "SET GLOBAL group_replication_transaction_size_limit = DEFAULT"; done
      fi ;;
    server-chunks-s[0-9]*)
      BENCH_HOST=$SANDBOX_HOST BENCH_PORT=$SANDBOX_PORT BENCH_USER=$SANDBOX_USER BENCH_PASSWORD=$SANDBOX_PASSWORD \
        BENCH_DATABASE=bench BENCH_PUBLIC_KEY=${SANDBOX_PUBLIC_KEY:-} \
        timed "$chunks_bin" --table orders --key orders_id --time create_time --cutoff "$cutoff" \
        --keys "$results/keys-orders.txt" --chunk 1000 --sessions "${1#server-chunks-s}" --by range >"$2" ;;
    db-archiver-chunked-w[0-9]*)
      local file="$results/db_config-w${1#db-archiver-chunked-w}.yml"
      write_run_config "$file" bench -- "mode: chunked" "chunk_rows: 1000" "workers: ${1#db-archiver-chunked-w}"
      TZ=UTC timed "$bench_bin" --config "$file" "$cutoff" >"$2" ;;
    *) echo "unknown tool $1" >&2; return 64 ;;
  esac
}

verify() {  # tool, rep
  local n sums=""
  for n in $(seq 1 $nodes); do
    local copy live
    copy=$(checksum "$n" orders_copy1 1)
    live=$(checksum "$n" orders 1)
    if [ "$copy" != "$expect_copy" ] || [ "$live" != "$expect_live" ]; then
      echo "MISMATCH after $1 rep $2 on node $n: copy [$copy] want [$expect_copy]; live [$live] want [$expect_live]" >&2
      exit 1
    fi
    sums+="$(nsql "$n" bench -e "CHECKSUM TABLE orders, orders_copy1" | awk '{ printf "%s ", $2 }')|"
  done
  if [ "$(echo "$sums" | tr '|' '\n' | grep -v '^$' | sort -u | wc -l)" != 1 ]; then
    echo "CHECKSUM TABLE differs across nodes after $1 rep $2: $sums" >&2
    exit 1
  fi
}

printf 'tool\trep\twall_s\tcpu_s\tmaxrss_kib\tload1\tpeak_queue\tpeak_applier\trecv_queue_max\tfc_paused_s\tcatch_up_s\n' >"$raw"
for rep in $(seq 1 "$reps"); do
  for tool in $tools; do
    prepare
    out="$results/$tool-$rep.out"
    samples="$results/$tool-$rep.samples"
    : >"$samples"
    declare -A fc_before=()
    for n in $(seq 1 $nodes); do
      [ "$kind" = galera ] && nsql "$n" -e "FLUSH STATUS"
      fc_before[$n]=$(fc_counter "$n")
    done
    read -r load1 _ </proc/loadavg
    sample "$samples" &
    sampler=$!
    start=$(date +%s.%N)
    if ! run_tool "$tool" "$out" 2>"$out.err"; then
      echo "$tool failed at rep $rep:" >&2; tail -n 20 "$out.err" >&2; exit 1
    fi
    end=$(date +%s.%N)
    caught=$(catch_up)
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    sampler=""
    read -r user sys rss <"$results/time.tmp"
    verify "$tool" "$rep"
    # Per node: the peak sampled, the server's own maximum, the pause.
    peak="" applier="" qmax="" paused=""
    for n in $(seq 1 $nodes); do
      peak+="$(awk -v n="$n" '$1 == n && $2 + 0 > m { m = $2 + 0 } END { printf "%d", m }' "$samples"),"
      if [ "$kind" = galera ]; then
        qmax+="$(status_of "$n" wsrep_local_recv_queue_max),"
        paused+="$(awk -v a="${fc_before[$n]}" -v b="$(fc_counter "$n")" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'),"
      else
        applier+="$(awk -v n="$n" '$1 == n && $3 + 0 > m { m = $3 + 0 } END { printf "%d", m }' "$samples"),"
        after=$(fc_counter "$n")
        if [ -n "${fc_before[$n]}" ] && [ -n "$after" ]; then
          paused+="$(awk -v a="${fc_before[$n]}" -v b="$after" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'),"
        else
          paused+="-,"
        fi
      fi
    done
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$rep" "$wall" "$cpu" "$rss" "$load1" \
      "${peak%,}" "${applier%,}" "${qmax%,}" "${paused%,}" "$caught" | tee -a "$raw" >&2
  done
done

summarize
echo "results in $results" >&2
