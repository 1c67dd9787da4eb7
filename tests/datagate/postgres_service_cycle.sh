#!/usr/bin/env bash
# The test cluster started, stopped and started again in one shell, as the README runs it: each
# start works, and after each stop the shell lists the drivers it listed before the first start.
# A start in a shell whose ODBCSYSINI names a folder that is gone works too, and a start that
# fails or is interrupted (Ctrl-C, SIGTERM) at any step leaves no folder and no server behind.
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
# A check that fails stops the cluster it started, and any server an interrupted start left.
clean_up() {
    if [ -n "${KORVAN_TEST_PG_DIR:-}" ]; then bash "$service" stop >/dev/null; fi
    for data in "$work"/*/korvan-pg.*/data; do
        [ -f "$data/postmaster.pid" ] || continue
        KORVAN_TEST_PG_DIR=${data%/data} bash "$service" stop >/dev/null
    done
    rm -rf "$work"
}
trap clean_up EXIT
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

# Processes whose command line names a path under folder $1: a server started there.
processes_under() { pgrep -f -- "$1" || true; }

# Whether the start of process group $1 has reached step $2: a program of that name runs, or
# (folder) its folder in $3 is made.
reached() {
    if [ "$2" = folder ]; then
        [ -n "$(ls -A "$3")" ]
    else
        pgrep -g "$1" -x "$2" >/dev/null
    fi
}

# A start interrupted at step $2 (see reached), $3 seconds after reaching it, by signal $1: to
# the whole process group as Ctrl-C in a terminal sends it (INT), or to the script alone (TERM).
# The start ends by that signal, and leaves no folder and no server.
interrupted_start() {
    local signal=$1 step=$2 delay=$3 what="a start interrupted by SIG$1 ${3}s into $2"
    local clusters=$work/interrupted-$signal-$step-$delay
    mkdir -m 755 "$clusters"
    # With job control the start runs in a process group of its own, and takes Ctrl-C as it
    # does in a terminal (without it a job in the background ignores SIGINT).
    set -m
    TMPDIR=$clusters bash "$service" start >"$clusters.out" 2>&1 &
    local script=$!
    set +m
    until reached "$script" "$step" "$clusters"; do
        kill -0 "$script" 2>/dev/null || fail "$what: the start ended before $step ran"
        sleep 0.01
    done
    sleep "$delay"
    if [ "$signal" = INT ]; then kill -INT -- "-$script"; else kill -TERM "$script"; fi
    local status=0
    wait "$script" || status=$?
    [ "$status" -ne 0 ] || fail "$what: the start reported success"
    # Ended by the signal, so that the shell that ran it stops too.
    [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "$what: it ended with status $status"
    left=$(ls -A "$clusters")
    [ -z "$left" ] || fail "$what: its folder $left is left"
    # A server stopping after its folder went is still a server left: give it no time.
    local servers
    servers=$(processes_under "$clusters")
    [ -z "$servers" ] || fail "$what: a server is left: $(ps -o pid=,args= -p "${servers//$'\n'/,}")"
    rm -rf "$clusters" "$clusters.out"
}

interrupted_start INT folder 0  # its folder made, the driver settings being written
interrupted_start TERM folder 0
for delay in 0 0.1 0.2 0.4; do interrupted_start INT initdb "$delay"; done
interrupted_start TERM initdb 0.1
for step in pg_ctl psql; do
    interrupted_start INT "$step" 0
    interrupted_start TERM "$step" 0
done
echo "start, stop and start again: drivers as before, nothing left; interrupted starts leave nothing"
