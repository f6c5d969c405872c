#!/usr/bin/env bash
# Builds the Debian package and tries it on this machine as a station would get
# it: installs it with apt-get, runs the installed programs, checks the files
# it put in place, lets the installed phone simulator meet the installed
# station across two network namespaces, and purges it again, checking that
# nothing of it is left. Needs root; removes a morvane package already
# installed.
#   tools/check-deb.sh [--no-install] [--deb FILE]
#   --no-install   skip the build's package step (tools/install-deps.sh)
#   --deb FILE     check this package instead of building one
set -euo pipefail
cd "$(dirname "$0")/.."
me=check-deb

make_args=(--lint)
deb=""
while [ $# -gt 0 ]; do
    case "$1" in
        --no-install) make_args+=(--no-install); shift ;;
        --deb) [ $# -ge 2 ] || { echo "$me: --deb needs a file" >&2; exit 2; }; deb=$2; shift 2 ;;
        -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "$me: unknown option $1" >&2; exit 2 ;;
    esac
done

die() {
    echo "$me: FAILED: $*" >&2
    exit 1
}
step() {
    echo "== $me: $*"
}

[ "$(id -u)" -eq 0 ] || die "needs root: it installs and purges a package and makes network namespaces"

export DEBIAN_FRONTEND=noninteractive
# Waits for another apt-get rather than failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=300)
# man, systemd-analyze, ip and desktop-file-validate, for the installed package.
tools/install-deps.sh --package-check

if [ -z "$deb" ]; then
    step "building the package"
    deb=$(tools/make-deb.sh "${make_args[@]}" | tail -n 1)
fi
[ -f "$deb" ] || die "no package at $deb"
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

if dpkg -s morvane >/dev/null 2>&1; then
    step "purging the morvane package installed before"
    "${apt[@]}" purge -y -qq morvane >/dev/null
fi

step "installing $deb"
"${apt[@]}" install -y -qq "$deb" >/dev/null
dpkg -s morvane | grep -qx 'Status: install ok installed' || die "dpkg does not count morvane as installed"
mapfile -t owned < <(dpkg -L morvane)

step "the installed programs"
tmp=$(mktemp -d /tmp/morvane-check-deb.XXXXXX)
ns_station="mvdeb-$$-st"
ns_phone="mvdeb-$$-ph"
made_ns=()
station_pid=""
phone_pid=""
# shellcheck disable=SC2317 # reached through the trap
cleanup() {
    local status=$?
    trap - EXIT
    for pid in "$phone_pid" "$station_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    for ns in "${made_ns[@]}"; do
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT
# The programs see a user of their own: no settings or data of root's.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

version=$(dpkg-query -W -f '${Version}' morvane)
[ "$(command -v morvane)" = /usr/bin/morvane ] || die "morvane is not /usr/bin/morvane"
out=$(morvane --version) || die "morvane --version failed"
[ "$out" = "Morvane $version" ] || die "morvane --version says '$out', the package is $version"
morvane-db --help | grep -q '^Usage: morvane-db' || die "morvane-db --help printed no usage"
/usr/libexec/morvane/phonesim --version | grep -qx "phonesim $version" || die "phonesim --version is not $version"
[ -z "$(command -v phonesim || true)" ] || die "phonesim is on the PATH"
for page in 1/morvane 1/morvane-db 1/morvane-phonesim 5/Brenic.ini; do
    section=${page%%/*} name=${page#*/}
    file=$(man -w "$section" "$name" 2>/dev/null) || die "man finds no page $name($section)"
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || die "the page $name($section) has troff warnings: $warnings"
done

step "the files in place"
expected=(
    /usr/bin/morvane /usr/bin/morvane-db /usr/libexec/morvane/phonesim
    /usr/share/applications/morvane.desktop
    /usr/share/icons/hicolor/16x16/apps/morvane.png /usr/share/icons/hicolor/32x32/apps/morvane.png
    /usr/share/icons/hicolor/scalable/apps/morvane.svg
    /usr/share/man/man1/morvane.1.gz /usr/share/man/man1/morvane-db.1.gz /usr/share/man/man1/morvane-phonesim.1.gz
    /usr/share/man/man5/Brenic.ini.5.gz
    /usr/share/doc/morvane/README.md /usr/share/doc/morvane/copyright /usr/share/doc/morvane/changelog.gz
    /usr/share/doc/morvane/phonesim/README.md
    /usr/share/morvane/Brenic.ini /usr/share/morvane/morvane-autostart.desktop /usr/share/morvane/morvane.service
)
for script in db/sql/*/*.sql; do
    expected+=("/usr/share/morvane/sql/${script#db/sql/}")
done
# The README's links lead to these pages and pictures.
for doc in docs/*.md docs/*.png; do
    expected+=("/usr/share/doc/morvane/$doc")
done
for file in "${expected[@]}"; do
    printf '%s\n' "${owned[@]}" | grep -qxF "$file" || die "dpkg -L morvane does not list $file"
    [ -f "$file" ] || die "$file is not there"
done
for file in /usr/bin/morvane /usr/bin/morvane-db /usr/libexec/morvane/phonesim; do
    [ -x "$file" ] || die "$file is not executable"
    file -b "$file" | grep -q ', stripped' || die "$file is not stripped"
done
if (( ${#owned[@]} > ${#expected[@]} + 40 )); then
    die "the package holds ${#owned[@]} paths, far more than the ${#expected[@]} files expected"
fi
for entry in /usr/share/applications/morvane.desktop /usr/share/morvane/morvane-autostart.desktop; do
    desktop-file-validate "$entry" || die "$entry is not a valid desktop entry"
done
# systemd-analyze warns of a line it ignores and still exits with 0.
errors=$(systemd-analyze verify /usr/share/morvane/morvane.service 2>&1) || die "systemd-analyze verify: $errors"
[ -z "$errors" ] || die "systemd-analyze verify: $errors"
grep -qx 'Restart=on-failure' /usr/share/morvane/morvane.service || die "the unit does not restart on failure"

step "the installed phone simulator against the installed station, across two namespaces"
settings=$tmp/Brenic.ini
printf '[DB]\nName=%s\n' "$tmp/station.sqlite" >"$settings"
morvane-db --settings "$settings" create >/dev/null
morvane-db --settings "$settings" add-envelope ENV0001 '$6$check$Qx7/k0.vZ' >/dev/null

ip netns add "$ns_station" || die "cannot create network namespaces here"
made_ns+=("$ns_station")
ip netns add "$ns_phone"
made_ns+=("$ns_phone")
ip link add station0 netns "$ns_station" type veth peer name phone0 netns "$ns_phone"
ip -n "$ns_phone" link set phone0 address 00:1a:2b:3c:4d:5e
ip -n "$ns_station" address add 10.213.1.1/24 dev station0
ip -n "$ns_phone" address add 10.213.1.2/24 dev phone0
for ns in "$ns_station" "$ns_phone"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_station" link set station0 up
ip -n "$ns_phone" link set phone0 up

ip netns exec "$ns_station" /usr/bin/morvane --settings "$settings" -platform offscreen >"$tmp/station.log" 2>&1 &
station_pid=$!
listening() {
    ip netns exec "$ns_station" cat /proc/net/tcp /proc/net/tcp6 2>/dev/null \
        | awk 'substr($2, length($2) - 4) == ":1F40" && $4 == "0A" { found = 1 } END { exit !found }'
}
for _ in $(seq 100); do
    listening && break
    kill -0 "$station_pid" 2>/dev/null || die "the installed station ended before it listened: $(cat "$tmp/station.log")"
    sleep 0.1
done
listening || die "the installed station does not listen on port 8000"

ip netns exec "$ns_phone" /usr/libexec/morvane/phonesim --host 10.213.1.1 --port 8000 >"$tmp/phone.log" 2>&1 &
phone_pid=$!
for _ in $(seq 50); do
    grep -q '^info connected to 10.213.1.1 port 8000' "$tmp/phone.log" && break
    kill -0 "$phone_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^info connected to 10.213.1.1 port 8000' "$tmp/phone.log" \
    || die "the phone did not connect: $(cat "$tmp/phone.log")"
# The phone keeps talking while the station has it at the bar-code dialog;
# both must still be there after the watchdog's 3 seconds would have passed.
sleep 4
kill -0 "$phone_pid" 2>/dev/null || die "the phone went: $(cat "$tmp/phone.log")"
kill -0 "$station_pid" 2>/dev/null || die "the installed station ended: $(cat "$tmp/station.log")"
ip netns exec "$ns_station" cat /proc/net/tcp /proc/net/tcp6 | awk '$2 ~ /:1F40$/ && $4 == "01" { found = 1 } END { exit !found }' \
    || die "the station holds no connection from the phone"
kill "$phone_pid"
wait "$phone_pid" 2>/dev/null || true
phone_pid=""
kill "$station_pid"
wait "$station_pid" 2>/dev/null || true
station_pid=""
echo "station said:"
sed 's/^/  /' "$tmp/station.log"
# Its journal's start line names the installed version and the trial database.
grep -qF "Morvane $version started; settings \"$settings\"; database: embedded file \"$tmp/station.sqlite\"" \
    "$tmp/station.log" || die "the station's journal has no start line for $settings"

step "purging"
"${apt[@]}" purge -y -qq morvane >/dev/null
if dpkg -s morvane >/dev/null 2>&1; then
    die "dpkg still knows morvane: $(dpkg -s morvane | grep '^Status')"
fi
for path in "${owned[@]}"; do
    [ -d "$path" ] && [ ! -L "$path" ] && continue # shared folders stay; ours are checked below
    [ ! -e "$path" ] || die "$path is left after the purge"
done
for dir in /usr/share/morvane /usr/libexec/morvane /usr/share/doc/morvane; do
    [ ! -e "$dir" ] || die "$dir is left after the purge"
done
step "the package installs, runs and purges cleanly"
