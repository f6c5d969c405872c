#!/usr/bin/env bash
# Builds the station's Debian package from the project's install rules: a
# Release build of the programs alone (no tests), with Debian's hardening
# flags, stripped, packed by CPack, its dependencies computed by dpkg-shlibdeps.
#   tools/make-deb.sh [--build DIR] [--no-install] [--lint]
# The package lands in the build folder (default build-deb/) as
# morvane_<version>_<arch>.deb; its path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
me=make-deb

build=build-deb
install=1
lint=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || { echo "$me: --build needs a folder" >&2; exit 2; }; build=$2; shift 2 ;;
        --no-install) install=0; shift ;;
        --lint) lint=1; shift ;;
        -h|--help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "$me: unknown option $1" >&2; exit 2 ;;
    esac
done

if [ "$install" = 1 ]; then
    sets=(--package)
    [ "$lint" = 1 ] && sets+=(--lint)
    # Its own output goes to stderr: the package's path is to be the last line of stdout.
    tools/install-deps.sh "${sets[@]}" >&2
fi

# The dates inside the package (manual pages, changelog) are the last commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# Debian's own build flags with all hardening: fortified functions, stack
# protection, a read-only relocation table and immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_STRIP="$PWD/packaging/strip.sh"
cmake --build "$build"
rm -f "$build"/morvane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/morvane_*.deb)

if [ "$lint" = 1 ]; then
    # Warnings are shown; an error fails the build.
    lintian --display-info --fail-on error "$deb"
fi
echo "$deb"
