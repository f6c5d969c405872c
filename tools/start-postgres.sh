#!/usr/bin/env bash
# Starts a throwaway PostgreSQL for tests and trials, on 127.0.0.1 only (or
# on the one address --listen gives), with a role and a database of its own
# and the station's tables and functions.
#
#   tools/start-postgres.sh [--dir DIR] [--port PORT] [--user NAME]
#                           [--database NAME] [--password PASSWORD]
#                           [--listen ADDRESS]
#   tools/start-postgres.sh --stop DIR [--remove]
#
# --stop stops the server in DIR; with --remove it deletes DIR as well.
# Each option may come from the environment instead: MORVANE_PG_DIR,
# MORVANE_PG_PORT, MORVANE_PG_USER, MORVANE_PG_DATABASE, MORVANE_PG_PASSWORD,
# MORVANE_PG_LISTEN
# (the environment keeps the password out of process listings), and
# MORVANE_PG_MAX_CONNECTIONS, the most connections at once (default 30; a load
# of many stations needs one per station). Defaults: a new
# folder under /tmp, a free port, role and database "morvane", a random
# password, 127.0.0.1. With --listen (an address of a test's own network
# namespace, the script run inside it with ip netns exec) the server also
# takes logins from the hosts on that address's network. A folder that already holds a cluster started by this script is
# started again and the scripts are loaded again.
#
# On success it prints shell lines for eval, and nothing else on stdout:
#   eval "$(tools/start-postgres.sh)"
#   MORVANE_TEST_PG_HOST=127.0.0.1 ... export MORVANE_TEST_PG_HOST ...
# Run as root, the server runs as the "postgres" user; otherwise as the caller.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
sql_dir="$repo/db/sql/postgresql"

say() { echo "start-postgres: $*" >&2; }
die() { say "$*"; exit 1; }

# A value as one single-quoted shell word, whatever it holds.
shell_quote() {
    local q="'\\''"
    printf "'%s'" "${1//\'/$q}"
}

dir="${MORVANE_PG_DIR:-}"
port="${MORVANE_PG_PORT:-}"
role="${MORVANE_PG_USER:-morvane}"
database="${MORVANE_PG_DATABASE:-morvane}"
password="${MORVANE_PG_PASSWORD:-}"
max_connections="${MORVANE_PG_MAX_CONNECTIONS:-}"
listen="${MORVANE_PG_LISTEN:-127.0.0.1}"
case "$max_connections" in
    ''|[1-9]|[1-9][0-9]|[1-9][0-9][0-9]|[1-9][0-9][0-9][0-9]) ;;
    *) echo "start-postgres: MORVANE_PG_MAX_CONNECTIONS=$max_connections is not a number from 1 to 9999" >&2; exit 1 ;;
esac
stop=""
remove=0
while [ $# -gt 0 ]; do
    case "$1" in
        --dir) dir="${2:?--dir needs a folder}"; shift 2 ;;
        --port) port="${2:?--port needs a number}"; shift 2 ;;
        --user) role="${2:?--user needs a name}"; shift 2 ;;
        --database) database="${2:?--database needs a name}"; shift 2 ;;
        --password) password="${2?--password needs a value}"; shift 2 ;;
        --listen) listen="${2:?--listen needs an address}"; shift 2 ;;
        --stop) stop="${2:?--stop needs the folder}"; shift 2 ;;
        --remove) remove=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 0 ;;
        *) die "unknown option $1 (try --help)" ;;
    esac
done

bin=""
for candidate in $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r); do
    if [ -x "$candidate/initdb" ] && [ -x "$candidate/pg_ctl" ]; then
        bin="$candidate"
        break
    fi
done
if [ -z "$bin" ]; then
    initdb_path="$(command -v initdb || true)"
    [ -n "$initdb_path" ] || die "no PostgreSQL server found (apt-get install -y postgresql)"
    bin="$(dirname "$initdb_path")"
fi
command -v psql >/dev/null || die "psql not found (apt-get install -y postgresql-client)"

# The server refuses to run as root: as root it runs as "postgres".
if [ "$(id -u)" = 0 ]; then
    id postgres >/dev/null 2>&1 || die "there is no postgres user (apt-get install -y postgresql)"
    as_server() { runuser -u postgres -- "$@"; }
    server_user=postgres
else
    as_server() { "$@"; }
    server_user="$(id -un)"
fi
# The server user may not be able to enter the caller's folder.
cd /

if [ -n "$stop" ]; then
    stop="$(realpath -m "$stop")"
    [ -f "$stop/PG_VERSION" ] || die "$stop holds no cluster"
    if as_server "$bin/pg_ctl" -D "$stop" status >/dev/null 2>&1; then
        as_server "$bin/pg_ctl" -D "$stop" stop -m fast -w -t 30 >/dev/null
        say "stopped the server in $stop"
    else
        say "no server running in $stop"
    fi
    if [ "$remove" = 1 ]; then
        rm -rf -- "$stop"
        say "removed $stop"
    fi
    exit 0
fi

# Whatever this run made is removed again when it fails.
made_dir=""
pwfile=""
initlog=""
cleanup() {
    local status=$?
    rm -f -- "$pwfile" "$initlog"
    if [ "$status" != 0 ] && [ -n "$made_dir" ]; then
        as_server "$bin/pg_ctl" -D "$made_dir" stop -m immediate >/dev/null 2>&1 || true
        rm -rf -- "$made_dir"
    fi
}
trap cleanup EXIT

if [ -z "$dir" ]; then
    dir="$(mktemp -d /tmp/morvane-pg.XXXXXX)"
    made_dir="$dir"
fi
dir="$(realpath -m "$dir")"
admin=morvane_admin
admin_pw_file="$dir/morvane-admin.pw"
[ "$role" != "$admin" ] || die "the role may not be called $admin"
case "$port" in
    ''|[0-9]|[0-9][0-9]|[0-9][0-9][0-9]|[0-9][0-9][0-9][0-9]|[0-9][0-9][0-9][0-9][0-9]) ;;
    *) die "port $port is not a number" ;;
esac
case "$listen" in
    *[!0-9.]*|'') die "--listen $listen is not an IPv4 address" ;;
esac
# Whether something already listens on the address's PORT.
port_taken() {
    (exec 3<>"/dev/tcp/$listen/$1") 2>/dev/null
}
if [ -n "$port" ] && port_taken "$port" \
    && ! { [ -f "$dir/postmaster.pid" ] && [ "$(sed -n 4p "$dir/postmaster.pid")" = "$port" ]; }; then
    die "port $port is taken"
fi
if [ -z "$password" ]; then
    password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
fi

if [ -f "$dir/PG_VERSION" ]; then
    [ -f "$admin_pw_file" ] || die "$dir holds a cluster this script did not make"
    say "reusing the cluster in $dir"
else
    if [ ! -e "$dir" ]; then
        mkdir -p -- "$dir"
        made_dir="$dir"
    fi
    [ -z "$(ls -A -- "$dir")" ] || die "$dir is neither empty nor a cluster"
    chmod 700 "$dir"
    [ "$server_user" = "$(id -un)" ] || chown "$server_user:" "$dir"
    as_server test -w "$dir" || die "the $server_user user cannot write to $dir (or a folder above it)"

    # The administrator signs in by password over TCP like everybody else, so
    # the server needs no socket folder of its own.
    pwfile="$(mktemp)"
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$pwfile"
    [ "$server_user" = "$(id -un)" ] || chown "$server_user:" "$pwfile"
    initlog="$(mktemp)"
    as_server "$bin/initdb" -D "$dir" -U "$admin" --pwfile="$pwfile" -A scram-sha-256 \
        -E UTF8 --locale=C --no-sync >"$initlog" 2>&1 \
        || { cat "$initlog" >&2; die "initdb failed"; }
    install -m 600 "$pwfile" "$admin_pw_file"
    [ "$server_user" = "$(id -un)" ] || chown "$server_user:" "$admin_pw_file"
    rm -f -- "$pwfile" "$initlog"

    as_server tee "$dir/pg_hba.conf" >/dev/null <<'EOF'
# TCP from this machine only (and, with --listen, from the listening
# address's own network), every role by password.
# TYPE  DATABASE  USER  ADDRESS       METHOD
host    all       all   127.0.0.1/32  scram-sha-256
host    all       all   samenet       scram-sha-256
EOF
    as_server tee -a "$dir/postgresql.conf" >/dev/null <<'EOF'

# Throwaway server for tests: loopback only, no socket folder, no durability.
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 30
EOF
fi

# Taken at the server's next start; a running server keeps its own.
if [ -n "$max_connections" ]; then
    as_server sed -i '/^max_connections = /d' "$dir/postgresql.conf"
    echo "max_connections = $max_connections" | as_server tee -a "$dir/postgresql.conf" >/dev/null
fi

log="$dir/server.log"
start_on() {
    as_server "$bin/pg_ctl" -D "$dir" -l "$log" -o "-p $1 -h $listen" -w -t 30 start >/dev/null 2>&1
}
log_size() { [ -f "$log" ] && stat -c %s "$log" || echo 0; }

if as_server "$bin/pg_ctl" -D "$dir" status >/dev/null 2>&1; then
    running_port="$(sed -n 4p "$dir/postmaster.pid")"
    [ -z "$port" ] || [ "$port" = "$running_port" ] \
        || die "the server in $dir already runs on port $running_port"
    port="$running_port"
    say "the server in $dir already runs"
elif [ -n "$port" ]; then
    ! port_taken "$port" || die "port $port is taken"
    start_on "$port" || { tail -n 20 "$log" >&2; die "the server did not start on port $port"; }
else
    # Another program may take a port between the check and the start, so a
    # failed start tries another one.
    # A cluster started again keeps its port while that is free.
    previous="$(sed -n 's/^port = \([0-9]*\)$/\1/p' "$dir/postgresql.conf" | tail -n 1)"
    # Below the kernel's range for outgoing connections: a port there may be
    # taken by any client between this start and the next (a server stopped
    # and started again keeps its port).
    low="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)"
    [ "$low" -gt 21000 ] 2>/dev/null || low=61000
    started=0
    for _ in $(seq 1 20); do
        candidate="${previous:-$(( 20000 + (RANDOM * 32768 + RANDOM) % (low - 20000) ))}"
        previous=""
        port_taken "$candidate" && continue
        before="$(log_size)"
        if start_on "$candidate"; then
            port="$candidate"
            started=1
            break
        fi
        tail -c +"$((before + 1))" "$log" | grep -q "Address already in use" || break
    done
    [ "$started" = 1 ] || { tail -n 20 "$log" >&2; die "the server did not start"; }
fi
# Restarts without -o use the same port and address.
as_server "$bin/pg_ctl" -D "$dir" status >/dev/null 2>&1 || die "the server stopped"
as_server sed -i '/^port = /d; /^listen_addresses = /d' "$dir/postgresql.conf"
printf "port = %s\nlisten_addresses = '%s'\n" "$port" "$listen" | as_server tee -a "$dir/postgresql.conf" >/dev/null

psql_base=(psql -X -q -v ON_ERROR_STOP=1 -h "$listen" -p "$port")
export PGOPTIONS="-c client_min_messages=warning" PGCONNECT_TIMEOUT=10

# Names and password go in as psql variables and reach the server quoted
# (:"name" as an identifier, :'value' as a literal), never pasted into SQL.
# The password comes through the environment, out of psql's command line.
MORVANE_PG_NEW_PASSWORD="$password" PGPASSWORD="$(cat "$admin_pw_file")" "${psql_base[@]}" -U "$admin" \
    -d postgres -v role="$role" -v database="$database" >/dev/null <<'EOF'
\getenv password MORVANE_PG_NEW_PASSWORD
SELECT NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'role') AS role_missing \gset
\if :role_missing
CREATE ROLE :"role" LOGIN CREATEROLE CREATEDB PASSWORD :'password';
\else
ALTER ROLE :"role" LOGIN CREATEROLE CREATEDB PASSWORD :'password';
\endif
SELECT NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'database') AS database_missing \gset
\if :database_missing
CREATE DATABASE :"database" OWNER :"role" ENCODING 'UTF8' TEMPLATE template0;
\endif
EOF

# Loaded as the role itself, which so owns the tables and functions (and
# proves that its password works). It may create roles and databases, as a
# DBA does: the grants make the station's role, tests make station logins and
# databases of their own.
for script in schema.sql functions.sql grants.sql; do
    PGPASSWORD="$password" "${psql_base[@]}" -U "$role" -d "$database" \
        -f "$sql_dir/$script" >/dev/null || die "loading $script failed"
done
say "PostgreSQL on $listen:$port, data in $dir; stop it with: $0 --stop $dir"

for pair in "HOST=$listen" "PORT=$port" "USER=$role" "PASSWORD=$password" \
            "DATABASE=$database" "DIR=$dir"; do
    echo "MORVANE_TEST_PG_${pair%%=*}=$(shell_quote "${pair#*=}")"
done
echo "export MORVANE_TEST_PG_HOST MORVANE_TEST_PG_PORT MORVANE_TEST_PG_USER MORVANE_TEST_PG_PASSWORD MORVANE_TEST_PG_DATABASE MORVANE_TEST_PG_DIR"
