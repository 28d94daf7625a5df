#!/usr/bin/env bash
# The Debian package, built from the build tree's programs by
# scripts/package.sh, unpacked into a scratch root: its files, stripped
# programs that run from there, units that systemd-analyze accepts with the
# scratch root's paths, and lintian without an error.
#   package_test.sh SOURCE_DIR BINARY_DIR VERSION
# Exit status 77 (skipped) when dpkg-deb is missing.
set -uo pipefail

src=$1 build=$2 version=$3
if ! command -v dpkg-deb >/dev/null; then
  echo "SKIPPED: dpkg-deb is not installed (scripts/install-deps.sh installs dpkg-dev)"
  exit 77
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what=$1; shift
  "$@" || fail "$what"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! deb=$("$src/scripts/package.sh" --build-dir "$build" --out "$work/out" | tail -n 1); then
  echo "FAIL: scripts/package.sh --build-dir $build"
  exit 1
fi
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "db-archiver_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }

root="$work/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
control="$work/control"
dpkg-deb -e "$deb" "$control" || { echo "FAIL: dpkg-deb -e"; exit 1; }

# --- the control fields and the maintainer scripts
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = db-archiver ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
for dep in adduser libmariadb3 libyaml-cpp; do
  field Depends | grep -q "$dep" || fail "Depends lacks $dep: $(field Depends)"
done
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "no executable $script"
  check "$script is valid sh" sh -n "$control/$script"
done
grep -q 'adduser --system' "$control/postinst" || fail "postinst makes no system user"
grep -q 'purge' "$control/postrm" || fail "postrm has no purge"
(cd "$root" && md5sum --quiet -c "$control/md5sums") || fail "md5sums do not match the files"
[ "$(wc -l <"$control/md5sums")" = "$(cd "$root" && find . -type f | wc -l)" ] || fail "md5sums does not list every file"

# --- the files, where the package puts them
doc=usr/share/doc/db-archiver
for f in usr/bin/db-archiver usr/bin/db-archiver-once \
         usr/lib/systemd/system/db-archiver.service usr/lib/systemd/system/db-archiver-once.service \
         usr/lib/systemd/system/db-archiver-once.timer \
         usr/share/man/man1/db-archiver.1.gz usr/share/man/man1/db-archiver-once.1.gz \
         $doc/copyright $doc/changelog.gz $doc/README.md $doc/examples/db_config.example.yml; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
zcat "$root/$doc/changelog.gz" | head -n 1 | grep -q "^db-archiver ($version) " ||
  fail "the changelog's first entry is not $version"
# No configuration with a password is shipped: the example is world-readable.
[ ! -e "$root/etc/db-archiver/db_config.yml" ] || fail "a db_config.yml is shipped"

# --- stripped programs that run from the scratch root
for program in db-archiver db-archiver-once; do
  bin="$root/usr/bin/$program"
  sections=$(readelf -S -W "$bin")
  if grep -qE ' \.symtab | \.debug_' <<<"$sections"; then
    fail "$program is not stripped: $(grep -oE '\.symtab|\.debug_[a-z_]+' <<<"$sections" | tr '\n' ' ')"
  fi
done
# Run from an empty folder: no db_config.yml to act on.
empty="$work/empty"
mkdir "$empty"
line=$(cd "$empty" && timeout 30 "$root/usr/bin/db-archiver-once" --version)
code=$?
[ $code = 0 ] || fail "db-archiver-once --version exited $code"
[[ "$line" == "db-archiver-once $version"* ]] || fail "db-archiver-once --version printed '$line'"
# The daemon too answers --version without a configuration.
line=$(cd "$empty" && timeout 30 "$root/usr/bin/db-archiver" --version)
code=$?
[ $code = 0 ] || fail "db-archiver --version exited $code"
[[ "$line" == "db-archiver $version"* ]] || fail "db-archiver --version printed '$line'"

# --- the units: paths of the package, accepted by systemd-analyze
units="$root/usr/lib/systemd/system"
grep -qx 'ExecStart=/usr/bin/db-archiver' "$units/db-archiver.service" || fail "db-archiver.service's ExecStart"
grep -qx 'ExecStart=/usr/bin/db-archiver-once' "$units/db-archiver-once.service" ||
  fail "db-archiver-once.service's ExecStart"
grep -qx 'Type=oneshot' "$units/db-archiver-once.service" || fail "db-archiver-once.service is not oneshot"
grep -qx 'OnCalendar=\*-\*-\* 04:00' "$units/db-archiver-once.timer" || fail "the timer's OnCalendar"
grep -qx 'Persistent=true' "$units/db-archiver-once.timer" || fail "the timer is not Persistent"
grep -qx 'WantedBy=timers.target' "$units/db-archiver-once.timer" || fail "the timer's WantedBy"
for unit in db-archiver.service db-archiver-once.service; do
  grep -qx 'User=db-archiver' "$units/$unit" || fail "$unit does not run as db-archiver"
  grep -qx 'WorkingDirectory=/etc/db-archiver' "$units/$unit" || fail "$unit's WorkingDirectory"
done
holes=$(grep -hoE '@[A-Z_]+@' "$units"/*)
[ -z "$holes" ] || fail "a unit keeps a template's hole: $holes"
# verify wants the programs and the manual pages named in the units: the
# scratch root's stand in for the installed ones.
verify="$work/units"
mkdir "$verify"
for f in "$units"/*; do
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$f" >"$verify/$(basename "$f")"
done
report=$(cd "$verify" && SYSTEMD_LOG_COLOR=0 MANPATH="$root/usr/share/man" \
  systemd-analyze verify db-archiver.service db-archiver-once.service db-archiver-once.timer 2>&1)
code=$?
[ $code = 0 ] && [ -z "$report" ] || fail "systemd-analyze verify (exit $code): $report"
for page in db-archiver db-archiver-once; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
             "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

# --- lintian: warnings are fine, errors are not
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
else
  report=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1)
  echo "lintian:"
  sed 's/^/  /' <<<"$report"
  grep -q '^E: ' <<<"$report" && fail "lintian reports errors"
fi

if [ $failures != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $(basename "$deb"): all checks passed"
