#!/bin/sh
# wineserver.sh start|stop: the Wine server of the Windows tests' prefix
# (WINEPREFIX), kept running for the whole test run so that each start of the
# program takes a fraction of a second instead of a new server's boot.
set -u
case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX" || exit 1
    # The server comes first, so that the services wineboot starts stay up
    # with it. Everything on /dev/null: none of them may hold the test
    # runner's pipes. A server already running for the prefix is fine.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot -i </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: wineserver.sh start|stop" >&2
    exit 2
    ;;
esac
