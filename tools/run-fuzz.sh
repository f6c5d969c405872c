#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on, all of the station's code instrumented) and
# runs each for SECONDS (default 60), then prints executions and findings per
# target. Exits non-zero when any target found something; the inputs are kept
# in BUILD/fuzz-findings/<target>/ (copy one to tests/fuzz/corpus/<target>/
# once the fault is fixed, so it stays checked).
#
#   tools/run-fuzz.sh [SECONDS] [--only NAME[,...]] [--skip NAME[,...]] [--jobs N] [--build DIR] [--no-install]
#
# --jobs N runs N targets side by side (default 1). The corpus each target
# grows is kept in BUILD/fuzz-corpus/<target>/ between runs; the seeds in
# tests/fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

seconds=60
only=""
skip=""
jobs=1
build=build-fuzz
install=1
while [ $# -gt 0 ]; do
    case "$1" in
        --only) only="$2"; shift 2 ;;
        --skip) skip="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --no-install) install=0; shift ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        [0-9]*) seconds="$1"; shift ;;
        *) echo "run-fuzz: unknown option $1" >&2; exit 2 ;;
    esac
done

# clang with its runtimes (libFuzzer, the sanitizers), beside what the
# build with its tests needs.
[ "$install" = 1 ] && tools/install-deps.sh --fuzz

# Every target of tests/fuzz/ that has a seed folder.
targets=()
for dir in tests/fuzz/corpus/*/; do
    name=$(basename "$dir")
    [ -f "tests/fuzz/fuzz_$name.cpp" ] || continue
    if [ -n "$only" ] && [[ ",$only," != *",$name,"* ]]; then
        continue
    fi
    [[ ",$skip," == *",$name,"* ]] && continue
    targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "run-fuzz: no target matches '$only'" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DMORVANE_FUZZ=ON \
    -DMORVANE_SANITIZE=fuzzer-no-link,address,undefined \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mkdir -p "$build"
if ! ninja -C "$build" -j "${MORVANE_BUILD_JOBS:-6}" "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1; then
    grep -v '^\[' "$build/fuzz-build.log" >&2
    echo "run-fuzz: the fuzz targets did not build" >&2
    exit 1
fi

export QT_QPA_PLATFORM=offscreen
export QT_LOGGING_RULES="*.debug=false;*.warning=false"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export LSAN_OPTIONS="suppressions=$repo/tests/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
    local name=$1
    local corpus="$build/fuzz-corpus/$name" findings="$build/fuzz-findings/$name" log="$build/fuzz-logs/$name.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    local max_len=4096
    [ -f "tests/fuzz/corpus/$name.options" ] && max_len=$(sed -n 's/^max_len=//p' "tests/fuzz/corpus/$name.options")
    "$build/tests/fuzz_$name" "$corpus" "tests/fuzz/corpus/$name" \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || true
}

running=0
for name in "${targets[@]}"; do
    run_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

status=0
total=0
printf '%-12s %14s %10s %9s  %s\n' target executions 'exec/s' findings 'corpus'
for name in "${targets[@]}"; do
    log="$build/fuzz-logs/$name.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    found=$(find "$build/fuzz-findings/$name" -type f | wc -l)
    units=$(find "$build/fuzz-corpus/$name" -type f | wc -l)
    if [ -z "$execs" ]; then
        # No final statistics: it stopped at a finding (or could not start).
        execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
        [ "$found" -eq 0 ] && found=1
    fi
    printf '%-12s %14s %10s %9s  %s\n' "$name" "${execs:-0}" "${rate:-?}" "$found" "$units"
    total=$((total + ${execs:-0}))
    if [ "$found" -ne 0 ]; then
        status=1
        echo "  see $log and $build/fuzz-findings/$name/" >&2
        grep -m3 -E 'property failed|ERROR: |SUMMARY: ' "$log" | sed 's/^/  /' >&2 || true
    fi
done
printf '%-12s %14s\n' total "$total"
exit "$status"
