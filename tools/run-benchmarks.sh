#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build-benchmarks/) and prints one table:
# each figure with the station's p50/p99, its baseline's p50/p99, the median
# of the paired ratios (station/baseline, each pair taken back to back), the
# ratio of the two p99s and the number of pairs.
#
#   tools/run-benchmarks.sh [--quick] [--platform offscreen|xcb] [--reps N] [--only B3]
#                           [--write-docs] [--no-install]
#
# --quick runs a few repetitions of everything (CI: nothing rots; the times
# mean nothing). --platform xcb runs the windows on an X server: the one in
# DISPLAY, else a private Xvfb. PostgreSQL figures use a throwaway server
# started here on 127.0.0.1; the embedded file lives under build-benchmarks/.
# --write-docs puts the table this run printed, with the date and the machine,
# into docs/benchmarks.md between its two marker lines, once every figure has
# been measured; it refuses --quick and --only, whose tables would stand for
# the whole. --no-install skips the package step.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

quick=()
platform=offscreen
reps=()
only=""
install=1
write_docs=0
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=(--quick); shift ;;
        --platform) platform="${2:?--platform needs offscreen or xcb}"; shift 2 ;;
        --reps) reps=(--reps "${2:?--reps needs a number}"); shift 2 ;;
        --only) only="${2:?--only needs a figure, e.g. B3}"; shift 2 ;;
        --no-install) install=0; shift ;;
        --write-docs) write_docs=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-benchmarks: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
case "$platform" in offscreen|xcb) ;; *) echo "run-benchmarks: --platform is offscreen or xcb" >&2; exit 2 ;; esac

# The page's table is replaced between these two lines, and nothing else of it.
docs="$repo/docs/benchmarks.md"
begin_marker="<!-- benchmark table: begin (written by tools/run-benchmarks.sh --write-docs) -->"
end_marker="<!-- benchmark table: end -->"
if [ "$write_docs" = 1 ]; then
    # A partial or quick table would stand in the page for the whole one.
    if [ -n "${quick[*]}" ] || [ -n "$only" ]; then
        echo "run-benchmarks: --write-docs takes a full run: not with --quick or --only" >&2
        exit 2
    fi
    # Checked before the run, so that a page without its markers does not
    # cost a whole run to find out.
    if [ "$(grep -cxF -- "$begin_marker" "$docs" 2>/dev/null)" != 1 ] \
        || [ "$(grep -cxF -- "$end_marker" "$docs")" != 1 ]; then
        echo "run-benchmarks: $docs needs each marker line once:" >&2
        echo "  $begin_marker" >&2
        echo "  $end_marker" >&2
        exit 2
    fi
fi
started="$(date +%s)"

# The benchmarks build with the tests, and use their server and X server.
[ "$install" = 1 ] && tools/install-deps.sh --tests

build=build-benchmarks
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=OFF >/dev/null
cmake --build "$build" -j 6 --target benchmarks >/dev/null

# Settings and data of the benchmarks' own; nothing of the user's is touched.
work="$(mktemp -d "$repo/$build/run.XXXXXX")"
pg_dir=""
cleanup() {
    [ -z "$pg_dir" ] || tools/start-postgres.sh --stop "$pg_dir" --remove >/dev/null 2>&1 || true
    rm -rf -- "$work"
}
trap cleanup EXIT
mkdir -p "$work/config" "$work/data"
mkdir -p -m 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" MORVANE_BENCH_DIR="$work"
export QT_LOGGING_RULES="*.debug=false;*.info=false"
export QT_QPA_PLATFORM="$platform"

MORVANE_PG_PASSWORD="bench$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
export MORVANE_PG_PASSWORD
if eval "$(tools/start-postgres.sh 2>/dev/null)"; then
    pg_dir="$MORVANE_TEST_PG_DIR"
    # How cost grows: a database per size of the records.
    for size in 1 4 6; do
        tools/start-postgres.sh --dir "$pg_dir" --database "morvane_b7_$size" >/dev/null 2>&1 \
            && export "MORVANE_BENCH_PG_DB_$size=morvane_b7_$size"
    done
else
    echo "run-benchmarks: no PostgreSQL server; its figures are left out" >&2
fi

x=()
if [ "$platform" = xcb ] && [ -z "${DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "run-benchmarks: --platform xcb needs DISPLAY or xvfb-run" >&2; exit 1; }
    x=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

table() {
echo "Morvane benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), platform $platform, $(nproc) cores${quick:+, quick}"
echo
echo "| Figure | Morvane p50 | Morvane p99 | Baseline p50 | Baseline p99 | Paired ratio | p99 ratio | n |"
echo "|---|---|---|---|---|---|---|---|"
status=0
for program in "$build"/bench/bench_b[0-9]_*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    figure="$(basename "$program" | sed 's/^bench_\(b[0-9]\).*/\1/' | tr a-z A-Z)"
    [ -z "$only" ] || [ "$only" = "$figure" ] || continue
    "${x[@]}" "$program" "${quick[@]}" "${reps[@]}" || { echo "| $figure | failed (exit $?) | | | | | | 0 |"; status=1; }
done

# Leaks: 30 whole runs under LeakSanitizer. A quick run uses the sanitizer
# build the tests made, when there is one, rather than making its own.
leak_build="build-benchmarks-asan"
if [ -n "${quick[*]}" ]; then
    leak_build="build-address-undefined"
elif [ -z "$only" ] || [ "$only" = B5 ]; then
    cmake -S . -B "$leak_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_WERROR=OFF \
        -DMORVANE_SANITIZE=address >/dev/null
    cmake --build "$leak_build" -j 6 --target bench_b5_memory >/dev/null
fi
if [ -n "$only" ] && [ "$only" != B5 ]; then
    :
elif [ -x "$leak_build/bench/bench_b5_memory" ]; then
    log="$work/lsan.log"
    if ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0" \
        "${x[@]}" "$leak_build/bench/bench_b5_memory" --runs 30 >/dev/null 2>"$log"; then
        lost=0
    else
        lost="$(sed -n 's/^SUMMARY: AddressSanitizer: \([0-9]*\) byte.*/\1/p' "$log" | head -n 1)"
        [ -n "$lost" ] || { lost="failed"; tail -n 20 "$log" >&2; status=1; }
    fi
    echo "| B5 bytes lost after 30 runs (LeakSanitizer) | $lost | | 0 | | | | 30 |"
else
    echo "| B5 bytes lost after 30 runs (LeakSanitizer) | not measured: no sanitizer build | | | | | | 0 |"
fi
return "$status"
}

if [ "$write_docs" = 0 ]; then
    table
    exit $?
fi

table | tee "$work/table.md"
status="${PIPESTATUS[0]}"
if [ "$status" != 0 ]; then
    echo "run-benchmarks: a figure failed; $docs left as it was" >&2
    exit "$status"
fi

# The machine the figures belong to.
cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
memory="$(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
os="$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-unknown system}")"
minutes=$(( ($(date +%s) - started + 59) / 60 ))
{
    echo "Written by \`tools/run-benchmarks.sh --write-docs${reps[*]:+ ${reps[*]}}\` on" \
        "$(date -u '+%Y-%m-%d'); the run took $minutes min."
    echo "Machine: ${cpu:-unknown processor}, $(nproc) processors, $memory of memory;" \
        "$os, Linux $(uname -r); platform $platform."
    echo
    cat "$work/table.md"
} >"$work/section.md"
awk -v begin="$begin_marker" -v end="$end_marker" -v section="$work/section.md" '
    $0 == begin { print; while ((getline line < section) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }
' "$docs" >"$work/benchmarks.md"
cat "$work/benchmarks.md" >"$docs"
echo "run-benchmarks: the table is written into $docs" >&2
