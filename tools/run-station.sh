#!/usr/bin/env bash
# Installs what is needed, builds the station and starts it. Arguments go to the program.
# The build holds only what the station needs, in Release, in build-station/
# (the tests build in build/, see tools/run-tests.sh).
#
# The station uses only a database its settings choose. When the user has no
# settings of their own and gives no --settings, this prepares trial settings
# and an embedded database in the user's data folder with morvane-db (one
# envelope, ENV0001, whose hash belongs to no known password), says where, and
# starts the station with them. The user's own settings are never written.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --station
build=build-station
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF
cmake --build "$build" --target morvane morvane-db

args=("$@")
own_settings="${XDG_CONFIG_HOME:-$HOME/.config}/Brenic.ini"
given=0
for arg in "$@"; do
    case "$arg" in --settings|--settings=*) given=1 ;; esac
done
if [ "$given" = 0 ] && [ ! -e "$own_settings" ]; then
    trial="${XDG_DATA_HOME:-$HOME/.local/share}/Morvane/trial"
    settings="$trial/Brenic.ini"
    mkdir -p "$trial"
    if [ ! -e "$settings" ]; then
        cat >"$settings" <<'INI'
; Trial settings made by tools/run-station.sh: the embedded database next to
; this file. Copy to ~/.config/Brenic.ini and edit for a real line.
[DB]
Name=station.sqlite
INI
    fi
    db=("$build/morvane-db/morvane-db" --settings "$settings")
    "${db[@]}" create >/dev/null
    # A random hash: no phone tested in the trial gets a password anyone knows.
    hash="\$6\$trial\$$(head -c 64 /dev/urandom | base64 -w0 | tr -d '=' | tr '+' '.' | cut -c1-86)"
    printf '%s\n' "$hash" | "${db[@]}" add-envelope ENV0001 - --replace >/dev/null
    echo "run-station: no settings of your own ($own_settings): trying the station with $settings" \
         "and the embedded database $trial/station.sqlite (envelope ENV0001)." >&2
    args=(--settings "$settings" "$@")
fi
exec "$build/app/morvane" "${args[@]}"
