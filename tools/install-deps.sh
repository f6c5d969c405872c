#!/usr/bin/env bash
# Installs the Debian packages of one or more sets, and says which first:
#   tools/install-deps.sh [--station] [--tests] [--fuzz] [--package] [--lint]
#                         [--package-check] [--netns] [--list]
#   (none)            the station's: what building (MORVANE_BUILD_TESTS=OFF) and
#   --station         running the station, morvane-db and phonesim need
#   --tests           the station's, and what the tests and benchmarks add
#   --fuzz            the station's and the tests', and clang for the fuzz targets
#   --package         the station's, and what makes its Debian package
#   --lint            lintian, which checks that package
#   --package-check   what tools/check-deb.sh uses on the installed package
#   --netns           the ip program of tools/netns-trial.sh's namespaces
#   --list            print the packages, one a line, and install nothing
# Packages already installed are left alone; when all are, apt is not run.
set -euo pipefail
me=install-deps

station=(
    # the build: compiler, generator, Qt (its Test module too: the top-level
    # CMakeLists asks for it), Qt's SVG module (svg2png renders the station's
    # clip and icons at build time), the ODBC driver manager's and SQLite's
    # headers
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev
    unixodbc-dev libsqlite3-dev
    # running: the ODBC driver manager and the drivers of the production
    # servers (PostgreSQL, SQL Server), and the fonts the windows' layout is
    # made for
    unixodbc odbc-postgresql tdsodbc
    fonts-dejavu-core fonts-liberation
)
tests=(
    # Qt's platform window API, for the captions the window system shows
    qt6-base-private-dev
    # a throwaway PostgreSQL server (tools/start-postgres.sh) and its psql
    postgresql
    # the load's and the tests' looks into the embedded file and a server's
    # tables (Qt's SQLite and ODBC drivers, the sqlite3 shell)
    sqlite3 libqt6sql6-sqlite libqt6sql6-odbc
    # an X server for the benchmarks and the abuse tests, which drive the
    # station through its windows
    xvfb xauth xdotool
    # the HTML report looked at in a browser
    chromium
    # network namespaces and their firewall, for the tests on a segment of their own
    iproute2 nftables
    # the desktop entry's check
    desktop-file-utils
    # the load through failovers (tools/start-ha-postgres.sh): pg_auto_failover
    postgresql-15-auto-failover pg-auto-failover-cli
    # groff, which renders the manual pages for tst_manpages
    groff-base
)
fuzz=(clang libclang-rt-dev)
# CPack's Debian generator asks dpkg-shlibdeps (dpkg-dev) for the
# dependencies, after file has told it which files are programs.
package=(dpkg-dev file)
lint=(lintian)
# man finds the installed pages and systemd-analyze checks the unit's
# Documentation= with them; the namespaces and the desktop entry's check.
package_check=(man-db systemd iproute2 desktop-file-utils)
netns=(iproute2)

chosen=()
names=()
list=0
add() {
    local name=$1
    shift
    case " ${names[*]} " in *" $name "*) return ;; esac
    names+=("$name")
    chosen+=("$@")
}
[ $# -gt 0 ] || set -- --station
while [ $# -gt 0 ]; do
    case "$1" in
        --station) add station "${station[@]}" ;;
        --tests) add station "${station[@]}"; add tests "${tests[@]}" ;;
        --fuzz) add station "${station[@]}"; add tests "${tests[@]}"; add fuzz "${fuzz[@]}" ;;
        --package) add station "${station[@]}"; add package "${package[@]}" ;;
        --lint) add lint "${lint[@]}" ;;
        --package-check) add package-check "${package_check[@]}" ;;
        --netns) add netns "${netns[@]}" ;;
        --list) list=1 ;;
        -h|--help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "$me: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
    shift
done
[ ${#names[@]} -gt 0 ] || add station "${station[@]}"

# Each package once, in the order the sets give them.
packages=()
for p in "${chosen[@]}"; do
    case " ${packages[*]} " in *" $p "*) ;; *) packages+=("$p") ;; esac
done

if [ "$list" = 1 ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

what="${names[*]}"
echo "$me: the ${what// / + } packages: ${packages[*]}"

missing=()
for p in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "$me: all of them are installed"
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "$me: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi

echo "$me: installing ${missing[*]}"
# sudo clears the environment: the frontend goes on the command line. The lock
# timeout waits for another apt-get rather than failing at once.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
"${sudo[@]}" "${apt[@]}" update
"${sudo[@]}" "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
