#!/usr/bin/env bash
# The test cluster started, stopped and started again in one shell, as the README runs it: each
# start works, and after each stop the shell lists the drivers it listed before the first start.
# A start in a shell whose ODBCSYSINI names a folder that is gone works too, and a start that
# fails or is interrupted (Ctrl-C, SIGTERM) at any step leaves no folder and no server behind.
# Then starts and stops interrupted at random points (SIGINT, SIGTERM or SIGHUP, to the process
# group or to the script alone): KORVAN_PG_CYCLE_RUNS of each (6 by default), drawn from
# KORVAN_PG_CYCLE_SEED (random by default; printed, so that a run can be repeated).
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

# Seconds since the epoch, to the millisecond.
now() { date +%s.%3N; }
# Milliseconds from $1 (now) to now.
ms_since() { awk -v from="$1" -v to="$(now)" 'BEGIN { printf "%d", (to - from) * 1000 }'; }
[ -n "$before" ] || fail "this computer lists no ODBC driver"

# How long the last start and the last stop took (ms): the random points of interruption lie
# within them.
start_ms=0
stop_ms=0
start_and_stop() {  # $1: what the step is called
    local exports dir began
    began=$(now)
    exports=$(bash "$service" start) || fail "$1: start failed"
    start_ms=$(ms_since "$began")
    eval "$exports"
    dir=$KORVAN_TEST_PG_DIR
    [ -f "$ODBCSYSINI/odbcinst.ini" ] || fail "$1: no driver file in $ODBCSYSINI"
    began=$(now)
    eval "$(bash "$service" stop)"
    stop_ms=$(ms_since "$began")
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

# Processes that name folder $1 in their command line or their environment, one a line: all of
# a start or stop run with TMPDIR or KORVAN_TEST_PG_DIR there (the server, what initdb runs,
# everything in the session of the start's steps), those that name a cluster made there too.
processes_under() {
    grep -lzF -f <(printf '%s\n' "$1") /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2>/dev/null |
        cut -d/ -f3 | sort -u || true
}

# Folder $1 with the programs a start runs (initdb, pg_ctl for KORVAN_PG_BIN, psql for PATH),
# where step $2's program and psql, the last step, are stand-ins: each marks in $1/began that
# it began, runs the real program and then stays on until a signal ends it. Such a start can
# neither leave step $2 nor finish before it is interrupted, however slow this computer is.
# A pg_ctl stop (a clean-up's) does not stay.
held_programs() {
    local tool real
    mkdir -m 755 "$1"
    mkdir -m 1777 "$1/began"  # the stand-ins run as the cluster's owner
    for tool in initdb pg_ctl psql; do
        real=$pg_bin/$tool
        [ "$tool" != psql ] || real=$(command -v psql)
        if [ "$tool" != "$2" ] && [ "$tool" != psql ]; then
            ln -s "$real" "$1/$tool"
            continue
        fi
        printf '#!/bin/sh\n: >"%s"\n"%s" "$@" || exit\nfor last; do :; done\n%s\n' \
            "$1/began/$tool" "$real" '[ "$last" = stop ] || exec sleep 300' >"$1/$tool"
        chmod 755 "$1/$tool"
    done
}

# Whether a start has reached step $1: its program began (marked by the stand-ins of folder
# $3), or (folder) its cluster folder is made in folder $2.
reached() {
    if [ "$1" = folder ]; then
        [ -n "$(ls -A "$2")" ]
    else
        [ -e "$3/began/$1" ]
    fi
}

# A start interrupted at step $2 (see reached), $3 seconds after reaching it, by signal $1: to
# the whole process group as Ctrl-C in a terminal sends it (INT), or to the script alone (TERM).
# The start ends by that signal, and leaves no folder and no server. With $4 (ignoring) it is
# launched with SIGINT ignored, as a shell without job control launches a job in the background.
interrupted_start() {
    local signal=$1 step=$2 delay=$3 what="a start interrupted by SIG$1 ${3}s into $2${4:+, $4}"
    local clusters=$work/interrupted-$signal-$step-$delay${4:+-$4}
    mkdir -m 755 "$clusters"
    held_programs "$clusters.bin" "$step"
    local launch=(env)
    [ -z "${4:-}" ] || launch=(env --ignore-signal=INT)
    # With job control the start runs in a process group of its own, and takes Ctrl-C as it
    # does in a terminal (without it a job in the background ignores SIGINT).
    set -m
    "${launch[@]}" TMPDIR="$clusters" KORVAN_PG_BIN="$clusters.bin" PATH="$clusters.bin:$PATH" \
        bash "$service" start >"$clusters.out" 2>&1 &
    local script=$!
    set +m
    until reached "$step" "$clusters" "$clusters.bin"; do
        kill -0 "$script" 2>/dev/null || fail "$what: the start ended before $step ran: $(cat "$clusters.out")"
        sleep 0.01
    done
    sleep "$delay"
    if [ "$signal" = INT ]; then kill -INT -- "-$script"; else kill -TERM "$script"; fi 2>/dev/null ||
        fail "$what: the start ended before the signal: $(cat "$clusters.out")"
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
    rm -rf "$clusters" "$clusters.out" "$clusters.bin"
}

interrupted_start INT folder 0  # its folder made, the driver settings being written
interrupted_start TERM folder 0
for delay in 0 0.1 0.2 0.4; do interrupted_start INT initdb "$delay"; done
for delay in 0.05 1.5; do interrupted_start INT initdb "$delay" ignoring; done
interrupted_start TERM initdb 0.1
for step in pg_ctl psql; do
    interrupted_start INT "$step" 0
    interrupted_start TERM "$step" 0
done

# Interruptions at random points, a different signal and target each run.
runs=${KORVAN_PG_CYCLE_RUNS:-6}
seed=${KORVAN_PG_CYCLE_SEED:-$(( $(date +%s%N) % 1000000 ))}
RANDOM=$seed
echo "interruptions at random points: $runs runs, seed $seed (KORVAN_PG_CYCLE_SEED)"
signals=(INT TERM HUP)
targets=(group script)

# A random point in the first $1 ms, as seconds for sleep.
random_seconds() {
    local ms=$(( (RANDOM * 32768 + RANDOM) % ($1 + 1) ))
    printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}

# Runs `postgres.sh $1` (and the environment in $2) in a process group of its own, stdout to $3.
in_own_group() {
    set -m
    env "$2" bash "$service" "$1" >"$3" 2>>"$work/service.log" &
    set +m
    script=$!
}

# Sends signal $1 to process group $2: to the whole group, as Ctrl-C in a terminal sends it, when
# $3 is "group", else to the script alone.
send() {
    if [ "$3" = group ]; then kill -s "$1" -- "-$2"; else kill -s "$1" "$2"; fi 2>/dev/null || true
}

# Nothing is left of a run ($1: what it is) that made its clusters in folder $2 and ran as
# process group $3: no folder, no server, no process.
nothing_left() {
    local left servers stray
    left=$(ls -A "$2")
    [ -z "$left" ] || fail "$1: the folder $left is left"
    servers=$(processes_under "$2")
    [ -z "$servers" ] || fail "$1: a server is left: $(ps -o pid=,args= -p "${servers//$'\n'/,}")"
    # One that ended and waits for init to collect it is gone.
    stray=$( (pgrep -g "$3" || true; processes_under "$2") | paste -sd, -)
    [ -z "$stray" ] || stray=$(ps -o pid=,stat=,args= -p "$stray" | awk '$2 !~ /^Z/' || true)
    [ -z "$stray" ] || fail "$1: a process of it is left: $stray"
}

# The cluster whose exports are in file $1 answers with the site fixture loaded.
answers() (
    eval "$(cat "$1")"
    PGPASSWORD=$KORVAN_TEST_PG_ADMIN_PASSWORD psql -X -q -tA -h "$KORVAN_TEST_PG_HOST" \
        -p "$KORVAN_TEST_PG_PORT" -U postgres -d KorvanDB -c 'SELECT count(*) FROM dbo.DbVersion' \
        >/dev/null 2>&1
)

# Run $1 of the random ones: a start interrupted at a random point, then a stop (of that start's
# cluster when it had finished, else of a new one) interrupted at a random point. A start ends
# by its signal and leaves nothing, or it had finished and its cluster answers; a stop always
# leaves nothing and prints its unset line, unless the signal came before the script could
# take it: then the cluster is whole and names itself still, and a stop after it leaves nothing.
random_run() {
    local run=$1 signal target at what status clusters=$work/random-$1 exports=$work/random-$1.out
    mkdir -m 755 "$clusters"
    signal=${signals[run % 3]} target=${targets[run / 3 % 2]} at=$(random_seconds "$start_ms")
    what="run $run (seed $seed): start, SIG$signal to the $target ${at}s in"
    in_own_group start "TMPDIR=$clusters" "$exports"
    sleep "$at"
    # A start prints its exports as it ends: one that printed nothing yet must not go on.
    local ended=yes
    [ -s "$exports" ] || ended=""
    send "$signal" "$script" "$target"
    status=0
    wait "$script" || status=$?
    local outcome=finished
    [ "$status" -ne 0 ] || [ -n "$ended" ] || fail "$what: it went on after the signal and finished"
    if [ "$status" -ne 0 ]; then
        outcome=interrupted
        [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "$what: it ended with status $status"
        nothing_left "$what" "$clusters" "$script"
        TMPDIR=$clusters bash "$service" start >"$exports" 2>>"$work/service.log" ||
            fail "$what: the next start failed"
    else
        answers "$exports" || fail "$what: it finished, but its cluster does not answer"
    fi
    echo "$what: $outcome"
    local dir
    dir=$(sed -n "s/^export KORVAN_TEST_PG_DIR='\(.*\)'\$/\1/p" "$exports")
    signal=${signals[(run + 1) % 3]} target=${targets[(run / 3 + 1) % 2]}
    at=$(random_seconds "$stop_ms")
    what="run $run (seed $seed): stop, SIG$signal to the $target ${at}s in"
    in_own_group stop "KORVAN_TEST_PG_DIR=$dir" "$exports"
    sleep "$at"
    send "$signal" "$script" "$target"
    status=0
    wait "$script" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
        fail "$what: it ended with status $status"
    outcome=finished
    if ! grep -q '^unset KORVAN_TEST_PG_DIR ' "$exports"; then
        outcome="cut before it began"
        [ "$status" -ne 0 ] || fail "$what: it printed no unset line"
        if [ ! -d "$dir/data" ] || [ -z "$(processes_under "$dir")" ]; then
            fail "$what: it ended before its unset line, with its cluster $dir half stopped"
        fi
        local group=$script
        in_own_group stop "KORVAN_TEST_PG_DIR=$dir" "$exports"
        wait "$script" || fail "$what: the stop after it failed"
        nothing_left "$what, then stopped again" "$clusters" "$group"
    fi
    nothing_left "$what" "$clusters" "$script"
    echo "$what: $outcome"
    rm -rf "$clusters" "$exports"
}

for ((run = 0; run < runs; run++)); do random_run "$run"; done
echo "start, stop and start again: drivers as before, nothing left; interrupted starts and stops leave nothing"
