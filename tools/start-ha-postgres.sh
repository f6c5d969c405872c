#!/usr/bin/env bash
# Starts on this machine a production database that survives the loss of its
# server: a pg_auto_failover monitor and two PostgreSQL data nodes, a primary
# and its synchronous standby, each data node in a network namespace of its
# own, reached across a veth pair and a bridge as a line reaches its server.
# The station's tables, functions and grants are loaded with morvane-db
# create, as a factory's IT would.
#
#   tools/start-ha-postgres.sh [--dir DIR] [--build DIR] [--subnet A.B.C]
#   tools/start-ha-postgres.sh --stop DIR
#   tools/start-ha-postgres.sh --dir DIR --primary
#   tools/start-ha-postgres.sh --dir DIR --crash|--cut|--mend NODE
#   tools/start-ha-postgres.sh --dir DIR --wait-states "node1:primary/wait_primary node2:secondary" SECONDS
#
# --dir     the cluster's folder (default: a new one under /tmp); to start
#           one it must not exist yet or be empty
# --build   the build folder that holds morvane-db (default build)
# --subnet  the bridge's /24 (default 10.216.0): .1 this machine and the
#           monitor, .2 and .3 the data nodes
# --stop    stops everything the folder's cluster started (processes,
#           namespaces, veth pairs, the bridge) and deletes the folder
# --primary prints the node (node1 or node2) the monitor has as primary
#           (or as wait_primary: writable while its standby is away)
# --crash   kills every process of the node at once (its keeper and its
#           postmaster): the machine died
# --cut     takes the node's link down: its cable was pulled
# --mend    brings the node back: its link up, its keeper started again; it
#           rejoins as the standby
# --wait-states  waits until the monitor reports these states (each reached),
#           or fails after SECONDS
#
# Failover is tuned to take well under 30 s: the monitor checks the nodes
# every second and gives one up after 5 s, a primary cut off from the monitor
# and its standby stops taking writes after 5 s, and the keeper's connection
# to the monitor gives up on a dead link after 3 s.
#
# Needs root (namespaces), ip, the Debian packages postgresql-15-auto-failover
# and pg-auto-failover-cli. The nodes run as the "postgres" user: pg_autoctl
# refuses to run as root.
#
# On success it prints shell lines for eval, and nothing else on stdout:
#   eval "$(tools/start-ha-postgres.sh)"
#   MORVANE_HA_SERVER='10.216.0.2:...,10.216.0.3:...' ... MORVANE_HA_DIR=...
# followed by the [DB] lines of a station's Brenic.ini, as shell comments.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"

say() { echo "start-ha-postgres: $*" >&2; }
die() { say "$*"; exit 1; }

shell_quote() {
    local q="'\\''"
    printf "'%s'" "${1//\'/$q}"
}

dir=""
build="build"
subnet="10.216.0"
stop=""
action=""
node=""
states=""
seconds=""
while [ $# -gt 0 ]; do
    case "$1" in
        --primary) action=primary; shift ;;
        --crash|--cut|--mend) action="${1#--}"; node="${2:?$1 needs a node}"; shift 2 ;;
        --wait-states) action=wait; states="${2:?--wait-states needs states}"; seconds="${3:?and seconds}"; shift 3 ;;
        --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
        --build) build="${2:?--build needs a folder}"; shift 2 ;;
        --subnet) subnet="${2:?--subnet needs A.B.C}"; shift 2 ;;
        --stop) stop="${2:?--stop needs the folder}"; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 0 ;;
        *) die "unknown option $1 (try --help)" ;;
    esac
done

[ "$(id -u)" = 0 ] || die "run as root: the data nodes get network namespaces of their own"
command -v ip >/dev/null || die "ip not found (apt-get install -y iproute2)"
id postgres >/dev/null 2>&1 || die "there is no postgres user (apt-get install -y postgresql)"

bin=""
for candidate in $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r); do
    if [ -x "$candidate/pg_ctl" ] && [ -n "$(ls /usr/lib/postgresql/"$(basename "$(dirname "$candidate")")"/lib/pgautofailover.so 2>/dev/null)" ]; then
        bin="$candidate"
        break
    fi
done
command -v pg_autoctl >/dev/null || bin=""
[ -n "$bin" ] || die "no pg_autoctl found (apt-get install -y postgresql-15-auto-failover pg-auto-failover-cli)"

# A command as the postgres user in namespace $1 ("" for this one's), with
# pg_autoctl's configuration, state and pid files in the cluster's folder
# $dir, whatever the caller's XDG folders are.
as_keeper() {
    local ns="$1"
    shift
    local run=(runuser -u postgres -- env PATH="$bin:$PATH" PG_CONFIG="$bin/pg_config"
               XDG_CONFIG_HOME="$dir/autoctl/config" XDG_DATA_HOME="$dir/autoctl/data"
               XDG_RUNTIME_DIR="$dir/autoctl/run" "$@")
    if [ -n "$ns" ]; then
        ip netns exec "$ns" "${run[@]}"
    else
        "${run[@]}"
    fi
}
autoctl() {
    local ns="$1"
    shift
    as_keeper "$ns" pg_autoctl "$@"
}
# SQL as the superuser on a node's or the monitor's local socket: $1 port, $2 database.
superuser_psql() {
    local port="$1" database="$2"
    shift 2
    runuser -u postgres -- "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h /var/run/postgresql -p "$port" -d "$database" "$@"
}

# Ends every process of a folder's cluster and removes what it set up.
stop_cluster() {
    local d="$1"
    [ -f "$d/state" ] || { say "$d holds no cluster of this script"; return 1; }
    # shellcheck disable=SC1091
    . "$d/state"
    local node pid
    # Gently first, then whatever is left of the keepers and their servers.
    for node in node1 node2 monitor; do
        [ -d "$d/$node" ] || continue
        local ns=""
        case "$node" in node1) ns="$ns1" ;; node2) ns="$ns2" ;; esac
        if [ -z "$ns" ] || ip netns list | grep -qw -- "$ns"; then
            dir="$d" as_keeper "$ns" timeout 20 pg_autoctl stop --pgdata "$d/$node" --immediate >/dev/null 2>&1 || true
        fi
    done
    for pid in $(find "$d/autoctl/run" -name '*.pid' -exec head -n 1 {} \; 2>/dev/null) \
               $(cat "$d"/*/postmaster.pid 2>/dev/null | sed -n 1p); do
        case "$pid" in ''|*[!0-9]*) ;; *) kill -KILL "$pid" 2>/dev/null || true ;; esac
    done
    for node in node1 node2 monitor; do
        pid="$(head -n 1 "$d/$node/postmaster.pid" 2>/dev/null || true)"
        case "$pid" in ''|*[!0-9]*) ;; *) kill -KILL "$pid" 2>/dev/null || true ;; esac
    done
    for ns in "$ns1" "$ns2"; do
        if ip netns list | grep -qw -- "$ns"; then
            for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
            ip netns del "$ns" 2>/dev/null || true
        fi
    done
    for link in "$veth1" "$veth2" "$bridge"; do
        ip link del "$link" 2>/dev/null || true
    done
    rm -rf -- "$d"
    say "stopped and removed the cluster in $d"
}

if [ -n "$stop" ]; then
    stop_cluster "$(realpath -m "$stop")"
    exit $?
fi

# The keepers' URI of the monitor: a link that dies under a query to the
# monitor must not leave the keeper waiting there for minutes.
monitor_uri() {
    echo "postgres://autoctl_node@$host_ip:$mport/pg_auto_failover?sslmode=disable&tcp_user_timeout=3000"
}
# pg_autoctl run for node $1 in the background, in a session of its own.
run_keeper() {
    local name="$1" ns=""
    case "$name" in node1) ns="$ns1" ;; node2) ns="$ns2" ;; esac
    as_keeper "$ns" setsid pg_autoctl run --pgdata "$dir/$name" >>"$dir/$name.log" 2>&1 </dev/null &
}
# The states the monitor has for the nodes, each reached: "node1:primary node2:secondary".
node_states() {
    superuser_psql "$mport" pg_auto_failover -At -F : \
        -c "SELECT nodename, reportedstate FROM pgautofailover.node WHERE reportedstate = goalstate ORDER BY nodename" \
        2>/dev/null | tr '\n' ' '
}
# Until every one of the states ($1, blank-separated, each "node:state" or
# "node:state/state") is reported, at most $2 seconds.
wait_for() {
    local want="$1" seconds="$2" state ok have one found
    for _ in $(seq 1 $((seconds * 2))); do
        ok=1
        have=" $(node_states)"
        for state in $want; do
            found=0
            for one in $(tr / ' ' <<<"${state#*:}"); do
                [[ "$have" != *" ${state%%:*}:$one "* ]] || found=1
            done
            [ "$found" = 1 ] || { ok=0; break; }
        done
        [ "$ok" = 0 ] || return 0
        sleep 0.5
    done
    die "the monitor did not report $want within $seconds s (it has: $(node_states))"
}

if [ -n "$action" ]; then
    [ -n "$dir" ] && [ -f "$dir/state" ] || die "--$action needs --dir DIR of a running cluster"
    dir="$(realpath "$dir")"
    # shellcheck disable=SC1091
    . "$dir/state"
    case "$node" in ''|node1|node2) ;; *) die "no node $node (node1 or node2)" ;; esac
    ns_of() { [ "$1" = node1 ] && echo "$ns1" || echo "$ns2"; }
    case "$action" in
        primary)
            superuser_psql "$mport" pg_auto_failover -At \
                -c "SELECT nodename FROM pgautofailover.node
                    WHERE reportedstate = goalstate AND reportedstate IN ('primary', 'wait_primary')" ;;
        crash)
            # Everything in the node's namespace at once, keeper and server.
            pids="$(ip netns pids "$(ns_of "$node")")"
            [ -z "$pids" ] || kill -KILL $pids ;;
        cut)
            ip -n "$(ns_of "$node")" link set eth0 down ;;
        mend)
            ip -n "$(ns_of "$node")" link set eth0 up
            # A crashed node's keeper is started again; a cut one's still runs.
            if [ -z "$(ip netns pids "$(ns_of "$node")")" ]; then
                run_keeper "$node"
            fi ;;
        wait)
            wait_for "$states" "$seconds" ;;
    esac
    exit 0
fi

case "$subnet" in
    *[!0-9.]*|'') die "--subnet $subnet is not A.B.C" ;;
esac
[ -x "$repo/$build/morvane-db/morvane-db" ] || [ -x "$build/morvane-db/morvane-db" ] \
    || die "no morvane-db in $build (cmake --build $build --target morvane-db)"
morvane_db="$build/morvane-db/morvane-db"
[ -x "$morvane_db" ] || morvane_db="$repo/$build/morvane-db/morvane-db"
morvane_db="$(realpath "$morvane_db")"
if ip -4 addr show | grep -q " $subnet\.1/"; then
    die "$subnet.1 is already an address here: another cluster runs (tools/start-ha-postgres.sh --stop DIR) or pick --subnet"
fi

if [ -z "$dir" ]; then
    dir="$(mktemp -d /tmp/morvane-ha.XXXXXX)"
else
    mkdir -p -- "$dir"
    [ -z "$(ls -A -- "$dir")" ] || die "$dir is not empty"
fi
dir="$(realpath "$dir")"
chmod 711 "$dir"
# The server user reaches the folder; only it and root read the nodes' data.
chown postgres: "$dir"
install -d -o postgres -g postgres -m 700 "$dir/autoctl" "$dir/autoctl/config" "$dir/autoctl/data" "$dir/autoctl/run"

# The servers' sockets (the Debian build's folder), which the superuser's SQL goes through.
[ -d /var/run/postgresql ] || install -d -o postgres -g postgres -m 2775 /var/run/postgresql

id_="$$"
ns1="mvha-$id_-1"
ns2="mvha-$id_-2"
bridge="mvha${id_}b"
veth1="mvha${id_}a1"
veth2="mvha${id_}a2"
host_ip="$subnet.1"
ip1="$subnet.2"
ip2="$subnet.3"

# A port free for TCP here and for a socket in /var/run/postgresql (the nodes' sockets share
# that folder, whatever their namespace). Below the kernel's range for outgoing
# connections, and used by no socket in any state: the monitor listens on every
# address, and a port some client happens to hold would leave it listening on
# IPv6 alone, where the nodes do not look.
free_port() {
    local p low
    low="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)"
    [ "$low" -gt 21000 ] 2>/dev/null || low=61000
    for _ in $(seq 1 50); do
        p=$(( 20000 + (RANDOM * 32768 + RANDOM) % (low - 20000) ))
        if [ -z "$(ss -Htan "( sport = :$p )")" ] && [ ! -e "/var/run/postgresql/.s.PGSQL.$p" ] \
            && ! printf '%s\n' "${taken_ports[@]}" | grep -qx "$p"; then
            taken_ports+=("$p")
            echo "$p"
            return 0
        fi
    done
    return 1
}
taken_ports=(0)
mport="$(free_port)"; taken_ports+=("$mport")
port1="$(free_port)"; taken_ports+=("$port1")
port2="$(free_port)"

cat >"$dir/state" <<EOF
ns1=$ns1
ns2=$ns2
bridge=$bridge
veth1=$veth1
veth2=$veth2
host_ip=$host_ip
ip1=$ip1
ip2=$ip2
mport=$mport
port1=$port1
port2=$port2
bin=$bin
EOF

failed=1
trap '[ "$failed" = 0 ] || { say "failed; removing what was set up (logs below)"; tail -n 30 "$dir"/*.log >&2 2>/dev/null || true; stop_cluster "$dir" >/dev/null 2>&1 || true; }' EXIT

# The bridge here is the line's switch: this machine (and the monitor) at .1.
ip link add "$bridge" type bridge
ip addr add "$host_ip/24" dev "$bridge"
ip link set "$bridge" up
for n in 1 2; do
    ns_var="ns$n"; veth_var="veth$n"; ip_var="ip$n"
    ip netns add "${!ns_var}"
    ip link add "${!veth_var}" type veth peer name eth0 netns "${!ns_var}"
    ip link set "${!veth_var}" master "$bridge" up
    ip -n "${!ns_var}" addr add "${!ip_var}/24" dev eth0
    ip -n "${!ns_var}" link set eth0 up
    ip -n "${!ns_var}" link set lo up
done

say "monitor on $host_ip:$mport"
# pg_autoctl create waits for ever for a monitor it cannot reach: bounded here.
as_keeper "" timeout 180 pg_autoctl create monitor --pgdata "$dir/monitor" --pgport "$mport" \
    --hostname "$host_ip" --auth trust --no-ssl >>"$dir/monitor.log" 2>&1 \
    || die "the monitor was not created (see $dir/monitor.log)"
run_keeper monitor
# Until the server on port $1 (database $2) takes the superuser's SQL.
wait_serving() {
    for _ in $(seq 1 60); do
        superuser_psql "$1" "$2" -c "SELECT 1" >/dev/null 2>&1 && return 0
        sleep 1
    done
    die "the server on port $1 did not start"
}
wait_serving "$mport" pg_auto_failover
# Fail over within seconds instead of a minute (see the setting's limits in
# docs/high-availability.md: the old primary must stop first).
superuser_psql "$mport" pg_auto_failover >/dev/null <<'EOF'
ALTER SYSTEM SET pgautofailover.health_check_period TO 1000;
ALTER SYSTEM SET pgautofailover.health_check_timeout TO 1000;
ALTER SYSTEM SET pgautofailover.health_check_retry_delay TO 500;
ALTER SYSTEM SET pgautofailover.node_considered_unhealthy_timeout TO 5000;
ALTER SYSTEM SET pgautofailover.primary_demote_timeout TO 12000;
SELECT pg_reload_conf();
EOF

create_node() {
    local name="$1" ns="$2" node_ip="$3" port="$4"
    say "$name on $node_ip:$port (namespace $ns)"
    as_keeper "$ns" timeout 180 pg_autoctl create postgres --pgdata "$dir/$name" --pgport "$port" \
        --hostname "$node_ip" --name "$name" --monitor "$(monitor_uri)" --auth trust --no-ssl \
        >>"$dir/$name.log" 2>&1 || die "$name was not created (see $dir/$name.log)"
    autoctl "$ns" config set --pgdata "$dir/$name" timeout.network_partition_timeout 5 >>"$dir/$name.log" 2>&1
    run_keeper "$name"
}

create_node node1 "$ns1" "$ip1" "$port1"
wait_for node1:single 90
wait_serving "$port1" postgres
# The stations (this machine, at the bridge's address) sign in to the
# station's database by password; the keepers add their own lines for the
# other node later, which this one must not cover. A standby made from this
# node copies it all.
echo "host morvane all $host_ip/32 scram-sha-256" | runuser -u postgres -- tee -a "$dir/node1/pg_hba.conf" >/dev/null
superuser_psql "$port1" postgres >/dev/null <<'EOF'
ALTER SYSTEM SET wal_sender_timeout TO '5s';
ALTER SYSTEM SET password_encryption TO 'scram-sha-256';
SELECT pg_reload_conf();
EOF

create_node node2 "$ns2" "$ip2" "$port2"
wait_for "node1:primary node2:secondary" 120

# The administrator that morvane-db signs in as, and the database it fills.
admin_password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
MORVANE_HA_NEW_PASSWORD="$admin_password" superuser_psql "$port1" postgres >/dev/null <<'EOF'
\getenv password MORVANE_HA_NEW_PASSWORD
CREATE ROLE morvane_admin LOGIN CREATEROLE CREATEDB PASSWORD :'password';
CREATE DATABASE morvane OWNER morvane_admin ENCODING 'UTF8' TEMPLATE template0;
EOF
server="$ip1:$port1,$ip2:$port2"
install -m 600 /dev/null "$dir/admin.ini"
printf '[DB]\nServer=%s\nDriver=PostgreSQL Unicode\nName=morvane\nUser=morvane_admin\nPassword=%s\nTimeout=30\n' \
    "$server" "$admin_password" >"$dir/admin.ini"
"$morvane_db" --settings "$dir/admin.ini" create >>"$dir/morvane-db.log" 2>&1 \
    || die "morvane-db create failed: $(tail -n 5 "$dir/morvane-db.log")"

# A station's login in the station role, which runs the four functions and nothing else.
station_password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
MORVANE_HA_NEW_PASSWORD="$station_password" superuser_psql "$port1" morvane >/dev/null <<'EOF'
\getenv password MORVANE_HA_NEW_PASSWORD
CREATE ROLE morvane_line_station LOGIN PASSWORD :'password' IN ROLE morvane_station;
EOF
printf 'admin_password=%s\nstation_password=%s\n' "$admin_password" "$station_password" >>"$dir/state"
chmod 600 "$dir/state"
failed=0
say "primary node1 ($ip1:$port1), standby node2 ($ip2:$port2), monitor $host_ip:$mport; stop with: $0 --stop $dir"

for pair in "SERVER=$server" "USER=morvane_line_station" "PASSWORD=$station_password" \
            "ADMIN_USER=morvane_admin" "ADMIN_PASSWORD=$admin_password" "DATABASE=morvane" "DIR=$dir"; do
    echo "MORVANE_HA_${pair%%=*}=$(shell_quote "${pair#*=}")"
done
echo "export MORVANE_HA_SERVER MORVANE_HA_USER MORVANE_HA_PASSWORD MORVANE_HA_ADMIN_USER MORVANE_HA_ADMIN_PASSWORD MORVANE_HA_DATABASE MORVANE_HA_DIR"
echo "# A station's Brenic.ini:"
echo "# [DB]"
echo "# Server=$server"
echo "# Driver=PostgreSQL Unicode"
echo "# Name=morvane"
echo "# User=morvane_line_station"
echo "# Password=$station_password"
