#!/usr/bin/env bash
# The layering check itself: it passes on the tree as it is, and fails on a
# copy of src/ with one include planted against the layers.
set -euo pipefail
here=$(dirname "$0")
src=${1:-$here/../../src}
check=$here/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$src" >/dev/null || { echo "the check fails on the tree itself"; exit 1; }

# file to plant in | the line planted | what the check must name
cases=(
  'mover/copy_data.cpp|#include "archive/db_manager.h"|includes "archive/db_manager.h"'
  'mover/db_handle.h|#include "archive/db_lock.h"|includes "archive/db_lock.h"'
  'rows/convert.cpp|#include "mover/traced.h"|includes "mover/traced.h"'
  'rows/time_text.h|#include <mysql.h>|includes the client library'"'"'s header'
  'records/record.h|#include <mysql.h>|includes the client library'"'"'s header'
)
status=0
for c in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$c"
  rm -rf "$work/src" && cp -r "$src" "$work/src"
  printf '%s\n' "$line" >>"$work/src/$file"
  if out=$("$check" "$work/src" 2>&1); then
    echo "$file: the planted $line passed the check"; status=1
  elif [[ "$out" != *"$file: $want"* ]]; then
    echo "$file: the check failed without naming the planted include: $out"; status=1
  fi
done
[ $status = 0 ] && echo "layers check: fails on every planted include"
exit $status
