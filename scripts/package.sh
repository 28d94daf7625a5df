#!/usr/bin/env bash
# Builds the Debian package dist/db-archiver_<version>_<arch>.deb: the two
# programs (stripped) in /usr/bin, the daemon's unit and the timer with its
# service for db-archiver-once in /usr/lib/systemd/system, the manual pages,
# the README and an example configuration in /usr/share/doc/db-archiver, and
# the maintainer scripts that make the system user db-archiver.
#
#   scripts/package.sh                  installs what is missing
#                                       (scripts/install-deps.sh), builds
#                                       build-package/ with Debian's hardening
#                                       flags, and packages it
#   scripts/package.sh --build-dir DIR  packages the programs already built in
#                                       DIR, installing and building nothing
#   --out DIR                           where the .deb goes (default dist/)
#   --jobs N                            build with N parallel jobs
#
# The version is the CMake project version. The last line printed is the
# package's path.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=""
out="$src/dist"
jobs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(cd "${2:?--build-dir needs a folder}" && pwd); shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    --jobs) jobs=(-j "${2:?--jobs needs a number}"); shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

if [ -z "$build" ]; then
  "$src/scripts/install-deps.sh"
  build="$src/build-package"
  # Debian's hardening (stack protector, fortify, relro, bindnow) on top of the
  # project's own build type.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  ninja -C "$build" "${jobs[@]}" db-archiver db-archiver-once
fi

for tool in dpkg-deb dpkg-shlibdeps strip gzip md5sum; do
  command -v "$tool" >/dev/null ||
    { echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
for program in db-archiver db-archiver-once; do
  [ -x "$build/$program" ] || { echo "package.sh: $build/$program is not built" >&2; exit 1; }
done
version=$(sed -n 's/^#define DB_ARCHIVER_VERSION "\(.*\)"$/\1/p' "$build/generated/version_info.h")
[ -n "$version" ] || { echo "package.sh: no version in $build/generated/version_info.h" >&2; exit 1; }
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
doc="$root/usr/share/doc/db-archiver"

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
# As dh_strip does: no symbol table, no debug sections, no build notes. The
# dynamic symbols (-rdynamic) stay, so a fatal stop's trace keeps its names.
for program in db-archiver db-archiver-once; do
  strip --remove-section=.comment --remove-section=.note "$root/usr/bin/$program"
done
gzip -9n "$root"/usr/share/man/man1/*.1
install -m 644 "$src/deploy/debian/copyright" "$doc/copyright"

# The changelog: one entry for this version, dated by the commit it is
# built from. The version has no Debian revision (the package is its own
# source), so Debian names the file changelog.gz, not changelog.Debian.gz.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  revision=$(git -C "$src" rev-parse --short=12 HEAD)
  epoch=$(git -C "$src" log -1 --format=%ct)
else
  revision=""
  epoch=$(date +%s)
fi
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$epoch}"
name="${DEBFULLNAME:-$(git -C "$src" config user.name 2>/dev/null || echo "db-archiver maintainers")}"
email="${DEBEMAIL:-$(git -C "$src" config user.email 2>/dev/null || echo "root@localhost")}"
maintainer="$name <$email>"
{
  echo "db-archiver ($version) unstable; urgency=medium"
  echo
  if [ -n "$revision" ]; then
    echo "  * Version $version, built from git revision $revision."
  else
    echo "  * Version $version."
  fi
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} >"$doc/changelog"
gzip -9n "$doc/changelog"

# The libraries the programs link, as Debian names their packages.
mkdir -p "$work/shlibs/debian"
printf 'Source: db-archiver\n\nPackage: db-archiver\nArchitecture: any\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root/usr/bin/db-archiver" "$root/usr/bin/db-archiver-once" 2>/dev/null |
         sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
chmod 755 "$root"/usr/bin/*

mkdir -p "$root/DEBIAN"
for script in postinst prerm postrm; do
  install -m 755 "$src/deploy/debian/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$maintainer|" \
    -e "s|@INSTALLED_SIZE@|$size|" -e "s|@DEPENDS@|adduser, $shlibs|" \
    "$src/deploy/debian/control.in" >"$root/DEBIAN/control"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb="$(cd "$out" && pwd)/db-archiver_${version}_${arch}.deb"
dpkg-deb --build --root-owner-group -Zxz "$root" "$deb" >/dev/null
echo "$deb"
