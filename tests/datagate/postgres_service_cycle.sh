#!/usr/bin/env bash
# The test cluster started, stopped and started again in one shell, as the README runs it: each
# start works, and after each stop the shell lists the drivers it listed before the first start.
# A start in a shell whose ODBCSYSINI names a folder that is gone works too, and a start that
# fails leaves no folder behind.
# Argument: scripts/test-services/postgres.sh.
set -euo pipefail
service=$1
pg_bin=${KORVAN_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$pg_bin/initdb" ]; then
    [ "${CI:-}" = true ] && { echo "no PostgreSQL 15 in $pg_bin" >&2; exit 1; }
    exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
drivers() { odbcinst -q -d 2>&1 || true; }

# A shell as a user opens it, whatever cluster the shell that runs the tests has.
unset ODBCSYSINI ODBCINSTINI KORVAN_TEST_PG_DIR
work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-cycle.XXXXXX")
# A check that fails stops the cluster it started.
trap 'if [ -n "${KORVAN_TEST_PG_DIR:-}" ]; then bash "$service" stop >/dev/null; fi; rm -rf "$work"' EXIT
chmod 755 "$work"

before=$(drivers)
[ -n "$before" ] || fail "this computer lists no ODBC driver"

start_and_stop() {  # $1: what the step is called
    local exports dir
    exports=$(bash "$service" start) || fail "$1: start failed"
    eval "$exports"
    dir=$KORVAN_TEST_PG_DIR
    [ -f "$ODBCSYSINI/odbcinst.ini" ] || fail "$1: no driver file in $ODBCSYSINI"
    eval "$(bash "$service" stop)"
    [ ! -e "$dir" ] || fail "$1: the cluster's folder $dir is left"
    [ -z "${ODBCSYSINI+set}" ] || fail "$1: ODBCSYSINI still names $ODBCSYSINI"
    [ -z "${KORVAN_TEST_PG_DIR+set}" ] || fail "$1: KORVAN_TEST_PG_DIR still names $dir"
    local after
    after=$(drivers)
    [ "$after" = "$before" ] || fail "$1: the drivers after stop:
$after
before the first start:
$before"
}

start_and_stop "first start"
start_and_stop "second start"

export ODBCSYSINI=$work/gone
start_and_stop "start with ODBCSYSINI naming a folder that is gone"

# Starts that fail at initdb and at starting the server: no folder of theirs is left.
for failing in initdb pg_ctl; do
    fake=$work/bin-$failing
    mkdir -p "$fake"
    for tool in initdb pg_ctl; do ln -s "$pg_bin/$tool" "$fake/$tool"; done
    rm "$fake/$failing"
    printf '#!/bin/sh\nexit 1\n' >"$fake/$failing"
    chmod 755 "$fake" "$fake/$failing"
    clusters=$work/clusters-$failing
    mkdir -m 755 "$clusters"
    if KORVAN_PG_BIN=$fake TMPDIR=$clusters bash "$service" start >/dev/null 2>&1; then
        fail "a start whose $failing fails succeeded"
    fi
    left=$(ls -A "$clusters")
    [ -z "$left" ] || fail "a start whose $failing failed left $left"
done
echo "start, stop and start again: drivers as before, nothing left"
