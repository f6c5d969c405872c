#!/usr/bin/env bash
# Installs what is needed, builds the station and runs its tests.
#   tools/run-tests.sh                        plain build in build/
#   tools/run-tests.sh --sanitize address,undefined   sanitizer build in build-address-undefined/
#   tools/run-tests.sh --sanitize thread --only tst_watchdog   one test, in build-thread/
#   --werror   turns compiler warnings into errors;  --no-install   skips the package step
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
werror=OFF
install=1
only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --sanitize) sanitize="$2"; shift 2 ;;
        --werror) werror=ON; shift ;;
        --no-install) install=0; shift ;;
        --only) only="$2"; shift 2 ;;
        *) echo "run-tests: unknown option $1" >&2; exit 2 ;;
    esac
done

[ "$install" = 1 ] && tools/install-deps.sh --tests

build=build
type=RelWithDebInfo
if [ -n "$sanitize" ]; then
    build="build-${sanitize//,/-}"
    type=Debug
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DMORVANE_WERROR="$werror" -DMORVANE_SANITIZE="$sanitize"
cmake --build "$build" ${only:+--target "$only"}
# A throwaway PostgreSQL on 127.0.0.1 for the tests of the server procedures.
# Its password holds the characters a connection string must quote.
MORVANE_PG_PASSWORD="pw;$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')}q\"x"
export MORVANE_PG_PASSWORD
eval "$(tools/start-postgres.sh)"
trap 'tools/start-postgres.sh --stop "$MORVANE_TEST_PG_DIR" --remove >/dev/null 2>&1 || true' EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${only:+-R "^$only\$"}
