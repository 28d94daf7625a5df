#!/usr/bin/env bash
# Fails when a folder of src/ includes a folder it may not use: the layers of
# ARCHITECTURE.md, lowest first. Each folder lists the folders it may include.
set -euo pipefail
src=${1:-$(dirname "$0")/../../src}

declare -A allowed=(
  [base]=""
  [client]="base"
  [records]=""
  [rows]="base client records"
  [stmtlog]="base client"
  [config]="base"
  [mover]="base client records rows stmtlog config"
  [archive]="base client records rows stmtlog config mover"
  [schedule]="base"
  [cli]="base"
  [.]="base archive cli config schedule"
)

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel%%/*}
  [ "$folder" = "$rel" ] && folder=.
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "$rel: folder '$folder' has no place in the layers"; status=1; continue
  fi
  while IFS= read -r inc; do
    target=${inc%%/*}
    [ "$target" = "$inc" ] && continue          # same-folder or system header
    [ "$target" = "$folder" ] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$rel: includes \"$inc\", but $folder may use only: ${allowed[$folder]:-nothing}"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  # Only the client layer speaks the client library: no header of it above.
  if [ "$folder" != client ] && grep -q '^#include <mysql' "$file"; then
    echo "$rel: includes the client library's header, which only client may use"; status=1
  fi
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
[ $status = 0 ] && echo "layers: every include goes down"
exit $status
