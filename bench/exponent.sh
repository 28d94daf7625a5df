#!/usr/bin/env bash
# The growth of each tool's time with the rows: the exponent k of
# t = c * N^k, fitted by least squares to log(median wall) against log(N)
# over the sizes of a benchmark's runs.tsv between --from and --to rows.
#
#   bench/exponent.sh [--from 100000] [--to N] [--limit 1.05] RUNS.TSV
#
# Prints a Markdown table: tool, the sizes fitted, the exponent, and for
# db-archiver's own tools whether it is at or under --limit. A tool needs
# medians at two sizes at least; with exactly two the fit is the line
# through them.
set -euo pipefail
from=100000
to=""
limit=1.05
while [ $# -gt 1 ]; do
  case "$1" in
    --from) from=$2; shift 2 ;;
    --to) to=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    *) sed -n '2,11p' "$0" >&2; exit 64 ;;
  esac
done
[ $# -eq 1 ] && [ -f "$1" ] || { sed -n '2,11p' "$0" >&2; exit 64; }
awk -F'\t' -v from="$from" -v to="$to" -v most="$limit" '
  NR == 1 { next }
  $1 + 0 < from + 0 || (to != "" && $1 + 0 > to + 0) { next }
  { key = $1 SUBSEP $2; k = ++cnt[key]; wall[key, k] = $4 + 0
    if (!(($2) in tseen)) { tseen[$2] = 1; tools[++nt] = $2 }
    if (!(($1) in sseen)) { sseen[$1] = 1; sizes[++ns] = $1 + 0 } }
  function median(key, n,   i, j, v, t) {
    for (i = 1; i <= n; i++) v[i] = wall[key, i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    # Sizes ascending, for the list of sizes fitted.
    for (i = 1; i <= ns; i++) for (j = i + 1; j <= ns; j++) if (sizes[j] < sizes[i]) { t = sizes[i]; sizes[i] = sizes[j]; sizes[j] = t }
    printf "| tool | sizes fitted | exponent | at most %s |\n|---|---|---:|---|\n", most
    for (t = 1; t <= nt; t++) {
      k = 0; sx = sy = sxx = sxy = 0; list = ""
      for (s = 1; s <= ns; s++) {
        key = sizes[s] SUBSEP tools[t]; if (!cnt[key]) continue
        w = median(key, cnt[key]); if (w <= 0) continue
        x = log(sizes[s]); y = log(w)
        k++; sx += x; sy += y; sxx += x * x; sxy += x * y
        list = list (list == "" ? "" : ", ") sizes[s]
      }
      if (k < 2 || k * sxx - sx * sx == 0) continue
      e = (k * sxy - sx * sy) / (k * sxx - sx * sx)
      verdict = tools[t] ~ /^db-archiver/ ? (e <= most + 0 ? "met" : "not met") : ""
      printf "| %s | %s | %.3f | %s |\n", tools[t], list, e, verdict
      fitted++
    }
    if (!fitted) print "| (no tool ran at two sizes in that range) | | | |"
  }' "$1"
