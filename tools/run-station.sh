#!/usr/bin/env bash
# Installs what is needed, builds the station and starts it. Arguments go to the program.
# The build holds only what the station needs, in Release, in build-station/
# (the tests build in build/, see tools/run-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=build-station
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF
cmake --build "$build" --target morvane morvane-db
exec "$build/app/morvane" "$@"
