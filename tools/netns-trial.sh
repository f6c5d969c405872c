#!/usr/bin/env bash
# Tries the station with the simulated phone on a network segment of its own:
# two network namespaces joined by a veth pair, the station in one, the phone
# in the other, so the station identifies the phone by real address resolution
# as it does on the line. Run with --help for the details.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
me=netns-trial

build="$repo/build"
phone_mac=00:1a:2b:3c:4d:5e
mac2=00-1A-2B-3C-4D-5F
sn=SN0001
asn=ENV0001
# shellcheck disable=SC2016 # a hash, not an expansion
hash='$6$trial$Qx7/k0.vZ'
offscreen=0
keep=0
install=1
phonesim_args=()

station_ip=10.213.0.1
phone_ip=10.213.0.2
port=8000 # the station's fixed port; the segment is private, so nothing else has it

usage() {
    cat <<EOF
Usage: tools/$me.sh [OPTIONS] [-- PHONESIM-OPTIONS...]

Builds a small network segment: two network namespaces joined by a veth pair.
The station (build/app/morvane) runs in one ($station_ip), with a temporary
settings file and embedded database that holds one envelope record; the phone
simulator (phonesim) runs in the other ($phone_ip) with the phone's MAC address
on its end of the pair, and connects to the station. The station learns that
MAC address from its kernel's neighbour table, as on the production line.

Type the labels the script prints into the bar-code dialog. While the station
runs, press Enter here to unplug the phone (a passed phone waits for that) and
Enter again to plug it in anew. Closing the station window ends the trial and
prints the results the station stored; everything made for the trial (the
namespaces, the settings and the database) is then removed, but for the
settings and the database with --keep.

Options:
  --build DIR      build folder with app/morvane, phonesim/phonesim and
                   morvane-db/morvane-db (default: build/ of this tree)
  --mac MAC        the phone's MAC address, aa:bb:cc:dd:ee:ff (default $phone_mac)
  --mac2 VALUE     what the phone reports as its second MAC (default $mac2)
  --sn TEXT        serial number label (default $sn)
  --asn TEXT       envelope label, stored with its hash (default $asn)
  --hash TEXT      the envelope's root password hash (default '$hash')
  --offscreen      run the station with -platform offscreen: no window to type
                   into, only to see the phone connect and the station wait
  --keep           keep the settings and the database when the trial ends, and
                   say where, for morvane-db --settings FILE report and the
                   other commands afterwards; they are given to the user who
                   ran sudo
  --no-install     skip the package step (tools/install-deps.sh --netns)
  -h, --help       show this help

Everything after -- goes to phonesim, for instance -- --key-delay-ms 200
--end-code 1 (see build/phonesim/phonesim --help).

Needs root (for the namespaces) and the ip program (package iproute2, which
it installs when it is missing). The
station window needs a display: the caller's DISPLAY (sudo normally passes
DISPLAY and XAUTHORITY on; when the window cannot open, try
sudo XAUTHORITY=\$HOME/.Xauthority tools/$me.sh). A display reached over TCP,
as with ssh -X (DISPLAY=localhost:10.0), cannot be reached from inside the
namespace. Without a display, run it under a virtual one:
  sudo xvfb-run -a tools/$me.sh        (package xvfb; nothing to see or type)
or pass --offscreen.
EOF
}

die() {
    echo "$me: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) usage; exit 0 ;;
        --build) [ $# -ge 2 ] || die "--build needs a folder"; build=$(cd "$2" 2>/dev/null && pwd) || die "no folder $2"; shift 2 ;;
        --mac) [ $# -ge 2 ] || die "--mac needs an address"; phone_mac=$2; shift 2 ;;
        --mac2) [ $# -ge 2 ] || die "--mac2 needs a value"; mac2=$2; shift 2 ;;
        --sn) [ $# -ge 2 ] || die "--sn needs a value"; sn=$2; shift 2 ;;
        --asn) [ $# -ge 2 ] || die "--asn needs a value"; asn=$2; shift 2 ;;
        --hash) [ $# -ge 2 ] || die "--hash needs a value"; hash=$2; shift 2 ;;
        --offscreen) offscreen=1; shift ;;
        --keep) keep=1; shift ;;
        --no-install) install=0; shift ;;
        --) shift; phonesim_args=("$@"); break ;;
        *) echo "$me: unknown option $1" >&2; echo "Try 'tools/$me.sh --help'." >&2; exit 2 ;;
    esac
done

[[ $phone_mac =~ ^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$ ]] || die "--mac wants six hex pairs with colons, not '$phone_mac'"
# A group address cannot be a host's.
(( (16#${phone_mac:0:2} & 1) == 0 )) || die "--mac $phone_mac is a multicast address; a phone needs a unicast one"

if [ "$(id -u)" -ne 0 ]; then
    die "needs root: it creates network namespaces and a veth pair. Run it as root, e.g. sudo tools/$me.sh"
fi
if ! command -v ip >/dev/null && [ "$install" = 1 ]; then
    "$repo/tools/install-deps.sh" --netns
fi
command -v ip >/dev/null || die "the ip program is missing: install the package iproute2"

station_bin="$build/app/morvane"
phonesim_bin="$build/phonesim/phonesim"
db_bin="$build/morvane-db/morvane-db"
for bin in "$station_bin" "$phonesim_bin" "$db_bin"; do
    [ -x "$bin" ] || die "$bin is missing: build first (cmake -S . -B build -G Ninja && cmake --build build), or name the build folder with --build"
done

station_platform=()
if [ "$offscreen" = 1 ]; then
    station_platform=(-platform offscreen)
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    die "no display for the station window (neither DISPLAY nor WAYLAND_DISPLAY is set).
  Use your desktop's: sudo --preserve-env=DISPLAY,XAUTHORITY tools/$me.sh
  or a virtual one:   sudo xvfb-run -a tools/$me.sh   (package xvfb)
  or no window:       sudo tools/$me.sh --offscreen"
elif [ -z "${WAYLAND_DISPLAY:-}" ] && [[ ${DISPLAY%%:*} != "" && ${DISPLAY%%:*} != unix ]]; then
    echo "$me: warning: DISPLAY=$DISPLAY is reached over TCP, which the station's namespace has no route for" >&2
fi

ns_station="mvtrial-$$-st"
ns_phone="mvtrial-$$-ph"
tmp=""
station_pid=""
phone_pid=""
made_ns=()

# shellcheck disable=SC2317 # reached through the trap
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    for pid in "$phone_pid" "$station_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    for ns in "${made_ns[@]}"; do
        ip netns delete "$ns" 2>/dev/null || echo "$me: could not remove network namespace $ns" >&2
    done
    if [ -n "$tmp" ] && [ "$keep" = 1 ]; then
        kept
    elif [ -n "$tmp" ]; then
        rm -rf "$tmp"
    fi
    exit "$status"
}

# The trial's files, given to whoever ran sudo, so that they can read the
# results as themselves; and how to.
# shellcheck disable=SC2317 # reached through cleanup
kept() {
    if [ -n "${SUDO_UID:-}" ] && [ -n "${SUDO_GID:-}" ]; then
        chown -R "$SUDO_UID:$SUDO_GID" "$tmp" || echo "$me: could not give $tmp to user $SUDO_UID" >&2
    fi
    echo "$me: kept the trial's settings and database in $tmp; for instance:"
    printf '  %q --settings %q report\n' "$db_bin" "$settings"
    printf '  %q --settings %q list-results\n' "$db_bin" "$settings"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Namespaces of earlier trials that were killed before they could clean up.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    if [[ $ns =~ ^mvtrial-([0-9]+)-(st|ph)$ ]] && ! kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then
        ip netns delete "$ns" 2>/dev/null || true
    fi
done

tmp=$(mktemp -d /tmp/morvane-trial.XXXXXX)
settings="$tmp/Brenic.ini"
printf '[DB]\nName=%s\n' "$tmp/station.sqlite" >"$settings"
"$db_bin" --settings "$settings" create >/dev/null
"$db_bin" --settings "$settings" add-envelope "$asn" "$hash" >/dev/null

ip netns add "$ns_station" || die "cannot create network namespaces here"
made_ns+=("$ns_station")
ip netns add "$ns_phone"
made_ns+=("$ns_phone")
ip link add station0 netns "$ns_station" type veth peer name phone0 netns "$ns_phone" \
    || die "cannot create a veth pair here"
ip -n "$ns_phone" link set phone0 address "$phone_mac"
ip -n "$ns_station" address add "$station_ip/24" dev station0
ip -n "$ns_phone" address add "$phone_ip/24" dev phone0
for ns in "$ns_station" "$ns_phone"; do
    ip -n "$ns" link set lo up
done
ip -n "$ns_station" link set station0 up
ip -n "$ns_phone" link set phone0 up

ip netns exec "$ns_station" "$station_bin" --settings "$settings" "${station_platform[@]}" \
    > >(sed -u 's/^/station: /') 2>&1 &
station_pid=$!

# The phone can connect once the station's window is open and listening.
listening() {
    ip netns exec "$ns_station" cat /proc/net/tcp /proc/net/tcp6 2>/dev/null \
        | awk -v port="$(printf ':%04X' "$port")" 'substr($2, length($2) - 4) == port && $4 == "0A" { found = 1 } END { exit !found }'
}
for _ in $(seq 100); do
    listening && break
    kill -0 "$station_pid" 2>/dev/null || { wait "$station_pid" || true; die "the station ended before it listened"; }
    sleep 0.1
done
listening || die "the station does not listen on port $port"

mac1_label=$(echo "${phone_mac//:/}" | tr a-f A-F)
cat <<EOF

The station listens on $station_ip port $port; the phone ($phone_mac) is at $phone_ip.
When the bar-code dialog opens, type:
  SN    $sn
  MAC1  $mac1_label
  MAC2  ${mac2//-/}
  ASN   $asn
The envelope $asn is on record with the hash $hash.
The settings and the database are in $tmp, $(
    if [ "$keep" = 1 ]; then echo "kept after the trial"; else echo "removed after it (--keep keeps them)"; fi).
Enter here: unplug the phone / plug it in again. Close the station window to end.

EOF

plug_in() {
    ip netns exec "$ns_phone" "$phonesim_bin" --host "$station_ip" --port "$port" --mac2 "$mac2" \
        "${phonesim_args[@]}" > >(sed -u 's/^/phone: /') 2>&1 &
    phone_pid=$!
}
plug_in

interactive=0
[ -t 0 ] && interactive=1
while kill -0 "$station_pid" 2>/dev/null; do
    if [ -n "$phone_pid" ] && ! kill -0 "$phone_pid" 2>/dev/null; then
        code=0
        wait "$phone_pid" || code=$?
        phone_pid=""
        echo "$me: the phone went (phonesim exit status $code); Enter plugs it in again"
    fi
    if [ "$interactive" = 1 ]; then
        rc=0
        read -r -t 1 _ || rc=$?
        if [ "$rc" -ne 0 ] && [ "$rc" -le 128 ]; then
            interactive=0 # end of input: no more plugging from here
        elif [ "$rc" -eq 0 ]; then
            if [ -n "$phone_pid" ]; then
                kill "$phone_pid" 2>/dev/null || true
                wait "$phone_pid" 2>/dev/null || true
                phone_pid=""
                echo "$me: phone unplugged; Enter plugs it in again"
            else
                plug_in
                echo "$me: phone plugged in"
            fi
        fi
    else
        sleep 1
    fi
done
code=0
wait "$station_pid" || code=$?
station_pid=""

echo
echo "Stored test results:"
"$db_bin" --settings "$settings" list-results || true
exit "$code"
