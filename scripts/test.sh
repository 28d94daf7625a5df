#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: installs what is
# missing, builds into build/, starts the private MariaDB servers (as a
# ctest fixture) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cd build
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
