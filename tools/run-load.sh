#!/usr/bin/env bash
# Many stations, one production database: runs N station processes at once,
# each testing M phones one after the other with the real test run, link and
# database calls, against a PostgreSQL server of its own (or the embedded
# file), then checks from the database alone that nothing was lost, doubled
# or torn, and prints the calls' latencies and the runs per second.
#
#   tools/run-load.sh [--stations N] [--runs M]     one load on PostgreSQL (default 50 x 200)
#   tools/run-load.sh --sweep [--runs M]            1, 10, 50 and 100 stations, one table
#   tools/run-load.sh --embedded [--stations N] [--runs M]
#                                                   the embedded file instead (default 4 x 200),
#                                                   beside one station alone for comparison
#   tools/run-load.sh --ha [--stations N] [--runs M] [--failovers F]
#                                                   through failovers (default 8 x 200, 5
#                                                   failovers): a primary and its standby
#                                                   (tools/start-ha-postgres.sh, needs root);
#                                                   at random moments the primary is killed
#                                                   (keeper and postmaster at once) or, every
#                                                   other time, its link taken down; the
#                                                   standby takes over, the old primary comes
#                                                   back as the standby. The stations test
#                                                   again a run a database error cut.
#   --build DIR     build folder (default build; configured when missing)
#   --keep DIR      keep the work files (plan, latencies, logs) in DIR
#   --runs-100 M    runs per station at 100 stations in a sweep (default: M)
#   --no-pooling    the driver manager opens a new server connection for every
#                   call, as without the odbcinst.ini lines of docs/operations.md
#                   (#pooled-connections) (default: pooled, as those lines set up)
#   --no-install    skip the package step (tools/install-deps.sh --tests: the
#                   build with its tests, PostgreSQL, its ODBC driver, sqlite3)
#
# Exit status: 0 when every check passed, 1 when one failed or a station
# process failed, 2 for a bad command line. The figures are printed, never
# judged: how fast this machine is decides nothing.
set -euo pipefail
# Read whole before it runs: a load takes minutes, and the file may change meanwhile.
{
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"

say() { echo "run-load: $*" >&2; }
die() { say "$*"; exit 2; }

stations=""
runs=200
runs100=""
sweep=0
embedded=0
ha=0
failovers=5
pooling=1
build=build
keep=""
install=1
while [ $# -gt 0 ]; do
    case "$1" in
        --stations) stations="${2:?--stations needs a number}"; shift 2 ;;
        --runs) runs="${2:?--runs needs a number}"; shift 2 ;;
        --runs-100) runs100="${2:?--runs-100 needs a number}"; shift 2 ;;
        --sweep) sweep=1; shift ;;
        --embedded) embedded=1; shift ;;
        --ha) ha=1; shift ;;
        --failovers) failovers="${2:?--failovers needs a number}"; shift 2 ;;
        --no-pooling) pooling=0; shift ;;
        --no-install) install=0; shift ;;
        --build) build="${2:?--build needs a folder}"; shift 2 ;;
        --keep) keep="${2:?--keep needs a folder}"; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 0 ;;
        *) die "unknown option $1 (try --help)" ;;
    esac
done
number() { case "$2" in ''|*[!0-9]*|0) die "$1 must be a positive number, not '$2'" ;; esac; }
[ -z "$stations" ] || number --stations "$stations"
number --runs "$runs"
[ -z "$runs100" ] || number --runs-100 "$runs100"
number --failovers "$failovers"
[ "$sweep" = 0 ] || [ "$embedded" = 0 ] || die "--sweep is for the server; --embedded has its own comparison"
[ "$ha" = 0 ] || { [ "$sweep" = 0 ] && [ "$embedded" = 0 ]; } || die "--ha is a load of its own"
[ "$ha" = 0 ] || [ "$(id -u)" = 0 ] || die "--ha needs root (the database nodes get network namespaces)"
if [ -z "$stations" ]; then
    if [ "$embedded" = 1 ]; then stations=4; elif [ "$ha" = 1 ]; then stations=8; else stations=50; fi
fi

[ "$install" = 0 ] || tools/install-deps.sh --tests >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target load-station morvane-db >/dev/null
driver="$build/bench/load-driver/load-station"
morvane_db="$build/morvane-db/morvane-db"
[ -x "$driver" ] || die "no $driver after the build"

if [ -n "$keep" ]; then
    mkdir -p -- "$keep"
    work="$(cd "$keep" && pwd)"
else
    work="$(mktemp -d /tmp/morvane-load.XXXXXX)"
fi
pg_dir=""
ha_dir=""
station_pids=()
cleanup() {
    local pid
    for pid in "${station_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [ -n "$pg_dir" ]; then
        tools/start-postgres.sh --stop "$pg_dir" --remove >/dev/null 2>&1 || true
    fi
    if [ -n "$ha_dir" ]; then
        tools/start-ha-postgres.sh --stop "$ha_dir" >/dev/null 2>&1 || true
    fi
    [ -n "$keep" ] || rm -rf -- "$work"
}
trap cleanup EXIT
# The stations' own settings and data folders: nothing of the user's is read.
mkdir -p "$work/config" "$work/data" "$work/run"
chmod 700 "$work" "$work/run"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='*.debug=false'

# Prints, for each of the four calls, count p50 p99 max in milliseconds, from
# lines "procedure microseconds status" on standard input.
latencies() {
    awk '{ print $1, $2 }' | sort -k1,1 -k2,2n | awk '
        function flush() {
            if (n == 0) return
            p50 = v[int((n * 50 + 99) / 100)]; p99 = v[int((n * 99 + 99) / 100)]
            printf "%s %d %.1f %.1f %.1f\n", name, n, p50 / 1000, p99 / 1000, v[n] / 1000
        }
        $1 != name { flush(); name = $1; n = 0 }
        { v[++n] = $2 }
        END { flush() }'
}

# CPU seconds a process and the children it has waited for have used so far.
cpu_seconds() {
    sed 's/^.*) //' "/proc/$1/stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($12 + $13 + $14 + $15) / hz }'
}

# Runs one load: $1 stations x $2 runs on the database the settings name, then
# the checks ($3: postgresql or sqlite). Leaves a summary line in $work/summary.
failed=0
# The checks' rows (name|problems|detail; problems "-" for a figure only),
# names padded to width: a failed check, or no rows at all, sets status.
print_checks() {
    local width="$1" checks="$2" bad=0 name problems detail
    while IFS='|' read -r name problems detail; do
        [ -n "$name" ] || continue
        if [ "$problems" = "-" ]; then
            printf '  %-*s %s\n' "$width" "$name" "$detail"
        elif [ "$problems" = 0 ]; then
            printf '  %-*s ok\n' "$width" "$name"
        else
            printf '  %-*s FAILED: %s %s\n' "$width" "$name" "$problems" "$detail"
            bad=1
        fi
    done <<<"$checks"
    [ -n "$checks" ] || bad=1
    [ "$bad" = 0 ] || status=1
}

run_point() {
    local n="$1" m="$2" kind="$3" point="$work/load-$3-$1x$2"
    rm -rf -- "$point"
    mkdir -p "$point"
    "$driver" --plan --stations "$n" --runs "$m" >"$point/plan.csv"

    local started ended status=0 pids=() s server_cpu station_cpu
    # The server's processes are the postmaster's children: their time adds up in it.
    server_cpu=0
    [ "$kind" != postgresql ] || server_cpu="$(server_cpu_seconds)"
    station_cpu="$(cpu_seconds $$)"
    started="$(date +%s.%N)"
    for ((s = 0; s < n; ++s)); do
        "$driver" --station "$s" --stations "$n" --runs "$m" --settings "$work/Brenic.ini" \
            --calls "$point/calls.$s" >/dev/null 2>"$point/station.$s.log" &
        pids+=("$!")
    done
    for s in "${!pids[@]}"; do
        if ! wait "${pids[$s]}"; then
            status=1
            say "station $s failed:"
            tail -n 5 "$point/station.$s.log" >&2
        fi
    done
    ended="$(date +%s.%N)"
    station_cpu="$(awk -v a="$station_cpu" -v b="$(cpu_seconds $$)" 'BEGIN { printf "%.1f", b - a }')"
    [ "$kind" != postgresql ] \
        || server_cpu="$(awk -v a="$server_cpu" -v b="$(server_cpu_seconds)" 'BEGIN { printf "%.1f", b - a }')"

    local checks
    if [ "$kind" = postgresql ]; then
        checks="$(PGPASSWORD="$MORVANE_TEST_PG_PASSWORD" psql -X -q -h 127.0.0.1 -p "$MORVANE_TEST_PG_PORT" \
            -U "$MORVANE_TEST_PG_USER" -d "$MORVANE_TEST_PG_DATABASE" \
            -f bench/load-driver/checks-postgresql.sql <"$point/plan.csv")" || status=1
    else
        checks="$(sqlite3 -bail "$embedded_file" \
            "CREATE TEMP TABLE load_plan (station INTEGER, run INTEGER, kind TEXT,
                 mac TEXT, mac2 TEXT, asn TEXT, sn TEXT,
                 keys INTEGER, leds INTEGER, audio INTEGER, display INTEGER,
                 is_mac1_ok INTEGER, is_mac2_ok INTEGER, is_sn_ok INTEGER, is_asn_ok INTEGER,
                 pwd_confirmed INTEGER)" \
            ".import --csv --skip 1 --schema temp $point/plan.csv load_plan" \
            ".read bench/load-driver/checks-sqlite.sql")" || status=1
    fi
    echo "checks, $n stations x $m runs ($kind):"
    print_checks 48 "$checks"

    # Time spent inside the functions themselves, as the server counts it:
    # what a call costs beyond signing in and the round trips.
    local inside=""
    if [ "$kind" = postgresql ]; then
        inside="$("${psql_superuser[@]}" -At -F ' ' -c "SELECT funcname, calls, round((total_time / calls)::numeric, 2)
            FROM pg_stat_user_functions WHERE funcname LIKE 'sp\\_%' ORDER BY funcname")" || true
        if [ -n "$inside" ]; then
            echo "  inside the functions (the server's count, mean per call):"
            while read -r call count mean; do
                printf '  %-22s %7s %9s ms\n' "$call" "$count" "$mean"
            done <<<"$inside"
        fi
    fi

    local total seconds
    total=$((n * m))
    seconds="$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')"
    cat "$point"/calls.* 2>/dev/null | latencies >"$point/latency"
    printf '  %-22s %7s %9s %9s %9s\n' "call" "calls" "p50 ms" "p99 ms" "max ms"
    while read -r call count p50 p99 max; do
        printf '  %-22s %7s %9s %9s %9s\n' "$call" "$count" "$p50" "$p99" "$max"
    done <"$point/latency"
    local failures
    failures="$(cat "$point"/calls.* 2>/dev/null | awk '$3 == "failed"' | wc -l)"
    printf '  %d runs in %.1f s: %.1f runs/s; calls that failed: %d\n' "$total" "$seconds" \
        "$(awk -v t="$total" -v s="$seconds" 'BEGIN { printf "%.3f", t / s }')" "$failures"
    [ "$failures" = 0 ] || status=1
    # The machine may be busy with other work too: the figures say how busy.
    printf '  load average at the end: %s (%s processors)\n' "$(cut -d ' ' -f 1-3 /proc/loadavg)" "$(nproc)"
    local calls
    calls="$(cat "$point"/calls.* 2>/dev/null | wc -l)"
    if [ "$kind" = postgresql ]; then
        printf '  CPU: stations %s s, server %s s, so %.2f ms of server CPU per call\n' "$station_cpu" "$server_cpu" \
            "$(awk -v c="$server_cpu" -v n="$calls" 'BEGIN { printf "%.3f", n ? c * 1000 / n : 0 }')"
    else
        printf '  CPU: stations %s s\n' "$station_cpu"
    fi

    # One line for the table: stations runs runs/s, then p50/p99/max per call, then the checks.
    {
        printf '%s %s %.1f' "$n" "$m" "$(awk -v t="$total" -v s="$seconds" 'BEGIN { printf "%.3f", t / s }')"
        local call
        for call in sp_GetPhoneInfo sp_GetHash sp_StoreTestResults sp_SetPasswordStatus; do
            awk -v c="$call" '$1 == c { printf " %s/%s/%s", $3, $4, $5; f = 1 } END { if (!f) printf " -" }' \
                "$point/latency"
        done
        [ "$status" = 0 ] && printf ' ok' || printf ' FAILED'
        for call in sp_getphoneinfo sp_gethash sp_storetestresults sp_setpasswordstatus; do
            awk -v c="$call" '$1 == c { printf " %s", $3; f = 1 } END { if (!f) printf " -" }' <<<"$inside"
        done
        echo
    } >>"$work/summary"
    [ "$status" = 0 ] || failed=1
}

table() {
    echo
    [ -z "${caption:-}" ] || echo "$caption"
    echo "| stations | runs each | runs/s | GetPhoneInfo p50/p99/max ms | GetHash | StoreTestResults | SetPasswordStatus | inside the four, mean ms | checks |"
    echo "|---:|---:|---:|---|---|---|---|---|---|"
    while read -r n m rate a b c d verdict f1 f2 f3 f4; do
        echo "| $n | $m | $rate | $a | $b | $c | $d | $f1 / $f2 / $f3 / $f4 | $verdict |"
    done <"$work/summary"
}

# Writes $work/odbcinst.ini and points the driver manager at it.
write_driver_list() {
    # The system's driver list, with the PostgreSQL driver's communication log
    # off: Debian's turns it on, which leaves a file in /tmp per station process.
    # With pooling, the lines docs/operations.md gives a factory's IT: the driver manager
    # keeps a station's connection open between its calls, and closes it once it
    # has been idle for CPTimeout seconds.
    driver_name="PostgreSQL Unicode"
    [ -f /etc/odbcinst.ini ] || die "no /etc/odbcinst.ini (apt-get install -y odbc-postgresql)"
    awk -v pooling="$pooling" -v driver="[$driver_name]" '
        function odbc_lines() { if (pooling) print "Pooling=Yes"; else print "Pooling=No" }
        /^\[/ { section = $0 }
        /^[[:space:]]*(Pooling|CPTimeout|CPTimeToLive)[[:space:]]*=/ { if (section == "[ODBC]" || section == driver) next }
        /^CommLog=1/ { $0 = "CommLog=0" }
        { print }
        $0 == "[ODBC]" { odbc_lines(); seen = 1 }
        $0 == driver && pooling { print "CPTimeout=60" }
        END { if (!seen) { print ""; print "[ODBC]"; odbc_lines() } }' /etc/odbcinst.ini >"$work/odbcinst.ini"
    grep -qxF "[$driver_name]" "$work/odbcinst.ini" || die "/etc/odbcinst.ini has no [$driver_name] (apt-get install -y odbc-postgresql)"
    export ODBCSYSINI="$work"
}

: >"$work/summary"
if [ "$embedded" = 1 ]; then
    command -v sqlite3 >/dev/null || die "sqlite3 not found (apt-get install -y sqlite3)"
    embedded_file="$work/data/station.sqlite"
    printf '[DB]\nName=%s\n' "$embedded_file" >"$work/Brenic.ini"
    for n in 1 "$stations"; do
        rm -f -- "$embedded_file"
        "$morvane_db" --settings "$work/Brenic.ini" create >/dev/null
        "$driver" --envelopes --stations "$n" --runs "$runs" >"$work/envelopes.csv"
        "$morvane_db" --settings "$work/Brenic.ini" import-envelopes "$work/envelopes.csv" >/dev/null
        run_point "$n" "$runs" sqlite
        [ "$n" != "$stations" ] || break
    done
    table
    # The file has one writer at a time: a call that finds it locked sleeps
    # and tries again. Calls slower than any of one station alone did waited so.
    if [ "$stations" != 1 ]; then
        echo
        echo "busy waits on the embedded file, $stations stations against 1 alone:"
        cat "$work/load-sqlite-1x$runs"/calls.* >"$work/alone"
        cat "$work/load-sqlite-${stations}x$runs"/calls.* | awk '
            NR == FNR { if ($2 > slowest[$1]) slowest[$1] = $2; next }
            { n[$1]++; if ($2 > slowest[$1]) { w[$1]++; extra[$1] += $2 - slowest[$1] } }
            END {
                for (c in n)
                    printf "  %-22s %5d of %5d calls waited, %8.1f ms beyond the slowest alone in all\n",
                        c, w[c], n[c], extra[c] / 1000
            }' "$work/alone" - | sort
    fi
    exit "$failed"
fi

if [ "$ha" = 1 ]; then
    command -v psql >/dev/null || die "psql not found (apt-get install -y postgresql-client)"
    eval "$(tools/start-ha-postgres.sh --build "$build")"
    ha_dir="$MORVANE_HA_DIR"
    cluster() { tools/start-ha-postgres.sh --dir "$ha_dir" "$@"; }
    # The checks and the seeding reach whichever node takes writes, as the stations do.
    ha_hosts="$(sed 's/:[0-9]*//g' <<<"$MORVANE_HA_SERVER")"
    ha_ports="$(sed 's/[^,]*:\([0-9]*\)/\1/g' <<<"$MORVANE_HA_SERVER")"
    psql_ha=(env PGPASSWORD="$MORVANE_HA_ADMIN_PASSWORD" psql -X -q -v ON_ERROR_STOP=1
             "host=$ha_hosts port=$ha_ports target_session_attrs=read-write connect_timeout=5 dbname=$MORVANE_HA_DATABASE user=$MORVANE_HA_ADMIN_USER")
    write_driver_list
    printf '[DB]\nServer=%s\nDriver=%s\nName=%s\nUser=%s\nPassword=%s\n' \
        "$MORVANE_HA_SERVER" "$driver_name" "$MORVANE_HA_DATABASE" "$MORVANE_HA_USER" "$MORVANE_HA_PASSWORD" \
        >"$work/Brenic.ini"
    chmod 600 "$work/Brenic.ini"
    point="$work/load-ha-${stations}x$runs"
    mkdir -p "$point"
    "$driver" --plan --stations "$stations" --runs "$runs" >"$point/plan.csv"
    "$driver" --envelopes --stations "$stations" --runs "$runs" \
        | "${psql_ha[@]}" -c "\\copy envelopes (asn, pwd_hash) FROM pstdin WITH (FORMAT csv)"
    # An operator's pace: the load lasts long enough for every failover (about
    # 50 s each, from the fault to the old primary back as the standby).
    pause_ms=$(( failovers * 50000 / runs ))
    now_ms() { date +%s%3N; }
    started_ms="$(now_ms)"
    for ((s = 0; s < stations; ++s)); do
        "$driver" --station "$s" --stations "$stations" --runs "$runs" --settings "$work/Brenic.ini" \
            --calls "$point/calls.$s" --retest "$point/attempts.$s" --pause-ms "$pause_ms" \
            >/dev/null 2>"$point/station.$s.log" &
        station_pids+=("$!")
    done
    running() {
        local pid
        for pid in "${station_pids[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done
        return 1
    }
    status=0
    : >"$point/failovers"
    for ((f = 1; f <= failovers; ++f)); do
        sleep "$(( 3 + RANDOM % 8 ))"
        running || { say "the load ended before failover $f"; status=1; break; }
        old="$(cluster --primary)"
        [ "$old" = node1 ] && new=node2 || new=node1
        # Every other failover the link instead of the machine.
        if (( f % 2 == 1 )); then how=crash; else how=cut; fi
        cluster "--$how" "$old"
        # Once the fault is in place: a call that ended just before still counts as before it.
        fault_ms="$(now_ms)"
        if ! cluster --wait-states "$new:wait_primary/primary" 90; then
            status=1
            break
        fi
        promoted_ms="$(now_ms)"
        cluster --mend "$old"
        if ! cluster --wait-states "$new:primary $old:secondary" 180; then
            status=1
            break
        fi
        back_ms="$(now_ms)"
        echo "$f $how $old $new $fault_ms $promoted_ms $back_ms" >>"$point/failovers"
        say "failover $f: $how of $old at +$(( (fault_ms - started_ms) / 1000 )) s; $new took writes after $(( (promoted_ms - fault_ms) / 1000 )) s, $old back as the standby after $(( (back_ms - fault_ms) / 1000 )) s"
    done
    for s in "${!station_pids[@]}"; do
        if ! wait "${station_pids[$s]}"; then
            status=1
            say "station $s failed:"
            tail -n 5 "$point/station.$s.log" >&2
        fi
    done
    station_pids=()
    ended_ms="$(now_ms)"

    # The journals' run lines, as station,phone,course.
    journal() {
        local s
        for ((s = 0; s < stations; ++s)); do
            sed -n 's/^.*Test run [^ ]* phone \([^ ]*\) SN .* ASN "[^"]*": \(.*\); verdict [^ ]*; [0-9.]* s$/\1\t\2/p' \
                "$point/station.$s.log" | awk -F '\t' -v s="$s" '{ gsub(/"/, "\"\"", $2); printf "%s,%s,\"%s\"\n", s, $1, $2 }'
        done
    }
    checks="$( { cat "$point/plan.csv"; echo '\.'; cat "$point"/attempts.*; echo '\.'; journal; echo '\.'; } \
        | "${psql_ha[@]}" -f bench/load-driver/checks-ha-postgresql.sql)" || status=1
    echo "checks, $stations stations x $runs runs through $failovers failovers (PostgreSQL, pg_auto_failover):"
    print_checks 64 "$checks"

    # Each failover by the stations' own clocks: how long no write went
    # through, and the calls that failed or went out again meanwhile (until
    # the next fault).
    echo "failovers, by the stations' clocks (a write: sp_StoreTestResults or sp_SetPasswordStatus):"
    printf '  %-3s %-6s %-12s %10s %10s %14s %8s %8s %8s\n' "#" "fault" "primary" "writable" "standby" \
        "line no store" "failed" "again" "retests"
    : >"$point/windows"
    while read -r f how old new fault_ms promoted_ms back_ms; do
        next_ms="$(awk -v f="$f" '$1 == f + 1 { print $5 }' "$point/failovers")"
        next_ms="${next_ms:-$ended_ms}"
        for ((s = 0; s < stations; ++s)); do
            awk -v s="$s" '{ print s, $0 }' "$point/calls.$s"
        done | awk -v t="$fault_ms" -v u="$next_ms" '
            function write(p) { return p == "sp_StoreTestResults" || p == "sp_SetPasswordStatus" }
            { station = $1; proc = $2; micros = $3; st = $4; end = $5; run = $6; start = end - micros / 1000 }
            # Sent again: the same call of the same run a second time.
            run != "-" && seen[station, proc, run]++ && end >= t && end < u { again++ }
            end < t || end >= u { if (write(proc) && st != "failed" && end < t && end > before) before = end; next }
            st == "failed" { failed++ }
            write(proc) && st != "failed" && start >= t && (after == 0 || end < after) { after = end }
            END { printf "%s %s %d %d\n", before, after, failed, again }' >"$point/window"
        read -r before after failed again <"$point/window"
        retests="$(cat "$point"/attempts.* | awk -F, -v t="$fault_ms" -v u="$next_ms" '$7 == 1 && $10 >= t && $10 < u' | wc -l)"
        nostore="-"
        [ "${after:-0}" = 0 ] || [ "${before:-0}" = 0 ] \
            || nostore="$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f s", (b - a) / 1000 }')"
        printf '  %-3s %-6s %-12s %9.1fs %9.1fs %14s %8s %8s %8s\n' "$f" "$how" "$old->$new" \
            "$(awk -v a="$fault_ms" -v b="$promoted_ms" 'BEGIN { print (b - a) / 1000 }')" \
            "$(awk -v a="$fault_ms" -v b="$back_ms" 'BEGIN { print (b - a) / 1000 }')" \
            "$nostore" "$failed" "$again" "$retests"
        echo "$f $how $nostore $failed $again $retests" >>"$point/windows"
    done <"$point/failovers"
    echo "  (writable: the monitor's report of the new primary after the fault; standby: the old primary back"
    echo "  as the standby; line no store: the last write before the fault to the first begun after it)"
    done_failovers="$(wc -l <"$point/failovers")"
    [ "$done_failovers" = "$failovers" ] || { say "$done_failovers of $failovers failovers done"; status=1; }
    cat "$point"/calls.* | latencies >"$point/latency"
    printf '  %-22s %7s %9s %9s %9s\n' "call" "calls" "p50 ms" "p99 ms" "max ms"
    while read -r call count p50 p99 max; do
        printf '  %-22s %7s %9s %9s %9s\n' "$call" "$count" "$p50" "$p99" "$max"
    done <"$point/latency"
    printf '  %d runs in %.1f s (a pause of %d ms before each); load average at the end: %s (%s processors)\n' \
        "$((stations * runs))" "$(awk -v a="$started_ms" -v b="$ended_ms" 'BEGIN { print (b - a) / 1000 }')" \
        "$pause_ms" "$(cut -d ' ' -f 1-3 /proc/loadavg)" "$(nproc)"
    grep -h '^station ' "$point"/station.*.log | sed 's/^/  /' || true
    exit "$status"
fi

command -v psql >/dev/null || die "psql not found (apt-get install -y postgresql-client)"
points=("$stations")
if [ "$sweep" = 1 ]; then
    points=(1 10 50 100)
fi
most=0
for n in "${points[@]}"; do [ "$n" -le "$most" ] || most="$n"; done
# A station holds one connection at a time, its call's or the pooled one:
# room for every station at once, and for the checks.
eval "$(MORVANE_PG_MAX_CONNECTIONS=$((most + 20)) tools/start-postgres.sh)"
pg_dir="$MORVANE_TEST_PG_DIR"
psql_admin=(psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$MORVANE_TEST_PG_PORT"
            -U "$MORVANE_TEST_PG_USER" -d "$MORVANE_TEST_PG_DATABASE")
export PGPASSWORD="$MORVANE_TEST_PG_PASSWORD"
server_cpu_seconds() {
    cpu_seconds "$(head -n 1 "$MORVANE_TEST_PG_DIR/postmaster.pid")"
}
# The server's own administrator counts the time spent inside the functions.
psql_superuser=(env PGPASSWORD="$(cat "$MORVANE_TEST_PG_DIR/morvane-admin.pw")"
                psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$MORVANE_TEST_PG_PORT"
                -U morvane_admin -d "$MORVANE_TEST_PG_DATABASE")
"${psql_superuser[@]}" -c "ALTER DATABASE \"$MORVANE_TEST_PG_DATABASE\" SET track_functions = 'pl'"
# The stations sign in as a production station does: a login of its own in
# the station role, which may run the four functions and nothing else.
station_password="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
MORVANE_LOAD_PASSWORD="$station_password" "${psql_admin[@]}" >/dev/null <<'EOF'
\getenv password MORVANE_LOAD_PASSWORD
SELECT NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'morvane_load_station') AS missing \gset
\if :missing
CREATE ROLE morvane_load_station LOGIN PASSWORD :'password' IN ROLE morvane_station;
\else
ALTER ROLE morvane_load_station LOGIN PASSWORD :'password';
\endif
-- As docs/operations.md has it for a factory: the server closes a connection that an
-- idle station keeps in its pool.
ALTER ROLE morvane_load_station SET idle_session_timeout = '10min';
EOF
write_driver_list
if [ "$pooling" = 1 ]; then
    caption="PostgreSQL, the driver manager's pooling on (Pooling=Yes, CPTimeout=60):"
else
    caption="PostgreSQL, no pooling (a new server connection for every call):"
fi
printf '[DB]\nServer=127.0.0.1,%s\nDriver=%s\nName=%s\nUser=%s\nPassword=%s\n' \
    "$MORVANE_TEST_PG_PORT" "$driver_name" "$MORVANE_TEST_PG_DATABASE" morvane_load_station "$station_password" \
    >"$work/Brenic.ini"
chmod 600 "$work/Brenic.ini"

for n in "${points[@]}"; do
    m="$runs"
    [ "$n" != 100 ] || [ -z "$runs100" ] || m="$runs100"
    # Each point starts from empty tables and its own envelopes.
    "${psql_admin[@]}" -c "TRUNCATE test_results, phones, password_history, envelopes, procedure_errors RESTART IDENTITY"
    "${psql_superuser[@]}" -c "SELECT pg_stat_reset()" >/dev/null
    "$driver" --envelopes --stations "$n" --runs "$m" \
        | "${psql_admin[@]}" -c "\\copy envelopes (asn, pwd_hash) FROM pstdin WITH (FORMAT csv)"
    run_point "$n" "$m" postgresql
done
table
exit "$failed"
}
