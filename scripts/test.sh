#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: installs what is
# missing, builds into build/, starts the private MariaDB and MySQL servers
# (as ctest fixtures; the Debian root MySQL runs from is made on the first
# run on a machine, scripts/mysql-root.sh, and a failure to make it fails
# every MySQL test) and runs every test; then builds the same suite into
# build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# it again. Arguments go to both ctest runs.
#
# Environment:
#   ARCHIVER_SANITIZER_PASS=0  skips the second, sanitized pass
#   ARCHIVER_FUZZ_SECONDS=N    time for each fuzz target (default 30)
#   ARCHIVER_LOAD_ROWS=N       rows of the load test (default 200000, and
#                              50000 in the sanitized pass)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The servers' datadirs take several GiB at the suite's peak; a full disk
# makes the servers wait for space instead of failing.
free_kib=$(df -Pk . | awk 'NR == 2 {print $4}')
if [ "$free_kib" -lt $((8 * 1024 * 1024)) ]; then
  echo "test: only $((free_kib / 1024 / 1024)) GiB free on $(df -P . | awk 'NR == 2 {print $6}'); the suite needs about 8 GiB" >&2
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
# Most database and end-to-end tests spend their time waiting (pauses,
# servers), so eight at a time pays off even on two cores.
jobs=8
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")
[ -f build/fault-figures.txt ] && tail -n 1 build/fault-figures.txt

[ "${ARCHIVER_SANITIZER_PASS:-1}" = 0 ] && exit 0
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARCHIVER_SANITIZE=ON >/dev/null
ninja -C build-asan
# faketime is preloaded ahead of the sanitizer runtime in the end-to-end
# tests, hence no link-order check. Left out of this pass: the fuzz targets
# (sanitized builds already, run in the first pass) and the fault tests that
# kill the archiver or restart the server (a killed process reports nothing,
# and they are the slowest tests by far); the load test runs a quarter of
# its rows unless told otherwise.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ARCHIVER_LOAD_ROWS=${ARCHIVER_LOAD_ROWS:-50000}
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600 -E '^fuzz_|KillDuringRun|ChunkedKill|ServerRestart' "$@")
