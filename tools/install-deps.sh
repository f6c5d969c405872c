#!/usr/bin/env bash
# Installs the Debian packages the station needs to build, run and test.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libqt6sql6-sqlite
    unixodbc unixodbc-dev odbc-postgresql tdsodbc
    postgresql
    fonts-dejavu-core fonts-liberation
    iproute2 nftables desktop-file-utils
    qt6-svg-dev
    # tests: Qt's platform window API, for the captions the window system shows
    qt6-base-private-dev
    # the load's checks read the embedded file
    sqlite3
    # the load through failovers (tools/start-ha-postgres.sh): pg_auto_failover
    postgresql-15-auto-failover pg-auto-failover-cli
    # the embedded database's backend (the sqlite3 C API), and the benchmarks'
    # bare sqlite3 baseline; an X server for the benchmarks
    libsqlite3-dev xvfb xauth
    # reports: Qt's ODBC driver for the servers' results; Chromium to look at the HTML report
    libqt6sql6-odbc chromium
    # abuse tests: the station driven through its windows on an X server
    xvfb xdotool
)

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
