#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the database tests, loaded with the site fixture of db/.
#
#   postgres.sh start   initdb in a temporary folder, start on 127.0.0.1 at a free port, load
#                       the fixture, print `export` lines for the tests (nothing else on stdout)
#   postgres.sh stop    stop the cluster named by $KORVAN_TEST_PG_DIR, remove its folder and
#                       then print the `unset` line for what start exported
#
# Both are meant for eval in the same shell, so that start and stop can follow each other:
#   eval "$(bash scripts/test-services/postgres.sh start)"
#   eval "$(bash scripts/test-services/postgres.sh stop)"
# The exports include ODBCSYSINI: the ODBC drivers as the system registers them, with psqlODBC's
# logs off (see write_driver_settings). It points into the cluster's folder, so stop's unset
# gives the shell the system's drivers back.
#
# Ctrl-C, SIGTERM or SIGHUP: a start stops the server it started, removes its folder and ends
# by that signal; a stop goes on to its end (server stopped, folder removed, unset printed).
# Passwords are random for every run. Under root (CI) the server runs as the postgres user.

# A start launched with Ctrl-C ignored (a job in the background of a shell without job control)
# takes it all the same, as a start in a terminal does: bash can neither trap nor take back a
# signal it was started ignoring.
if [ "${1:-}" = start ] && [ "$(trap -p INT)" = "trap -- '' SIGINT" ]; then
    exec env --default-signal=INT bash "$0" "$@"
fi

# Signals are taken before anything else runs: bash goes on after a Ctrl-C that came while a
# program ran in the foreground if that program then exits normally, unless the signal is
# trapped.
interrupted=""
case "${1:-}" in
    start)
        trap 'interrupted=${interrupted:-INT}' INT
        trap 'interrupted=${interrupted:-TERM}' TERM
        trap 'interrupted=${interrupted:-HUP}' HUP
        ;;
    stop)  # nor are its programs cut short: a cluster half stopped would be named by no shell
        trap '' INT TERM HUP
        ;;
esac

set -euo pipefail

here=$(cd "$(dirname "$0")/../.." && pwd)
fixture=$here/db/postgres
pg_bin=${KORVAN_PG_BIN:-/usr/lib/postgresql/15/bin}
odbc_driver=${KORVAN_TEST_ODBC_DRIVER:-PostgreSQL Unicode}

# What start exports for its cluster, and stop unsets (a chosen test driver stays chosen).
exported="KORVAN_TEST_PG_DIR KORVAN_TEST_PG_HOST KORVAN_TEST_PG_PORT \
KORVAN_TEST_PG_ADMIN_USER KORVAN_TEST_PG_ADMIN_PASSWORD KORVAN_TEST_DB_LOGIN \
KORVAN_TEST_DB_PASSWORD KORVAN_TEST_APPROLE KORVAN_TEST_APPROLE_PASSWORD ODBCSYSINI"

log() { echo "postgres.sh: $*" >&2; }

# The cluster's programs run as its owner: the postgres user under root.
as_owner=()
if [ "$EUID" -eq 0 ]; then
    as_owner=(runuser -u postgres --)
fi

random_text() {  # 32 letters and digits
    local s=""
    while [ ${#s} -lt 32 ]; do
        s+=$(head -c 64 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9')
    done
    printf '%s' "${s:0:32}"
}

# odbcinst.ini and an empty odbc.ini in folder $1. psqlODBC takes its communication log and
# debug log from the odbcinst.ini section named after the driver build ("PostgreSQL Unicode")
# whenever no connection is open, whatever a connection string says, and Debian's turns the
# communication log on: every test process would leave a psqlodbc_*.log in /tmp. Here both are
# off in every section.
# The system's file is asked for without ODBCSYSINI and ODBCINSTINI: in a shell that ran
# start before they may name another cluster's copy, or one that is gone.
write_driver_settings() {
    local system_ini
    system_ini=$(env -u ODBCSYSINI -u ODBCINSTINI odbcinst -j 2>/dev/null |
        sed -n 's/^DRIVERS\.*: //p')
    [ -n "$system_ini" ] && [ -f "$system_ini" ] || system_ini=/etc/odbcinst.ini
    mkdir -p "$1"
    sed -E 's/^[[:space:]]*(CommLog|Debug)[[:space:]]*=.*$/\1=0/I' "$system_ini" >"$1/odbcinst.ini"
    : >"$1/odbc.ini"
    chmod 755 "$1"
    chmod 644 "$1/odbcinst.ini" "$1/odbc.ini"
}

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A start's steps (initdb, pg_ctl, psql, runuser…) run in a session of their own (start_steps)
# while start waits for them and does nothing else: Ctrl-C or SIGHUP to the terminal's process
# group reaches start alone (runuser and initdb took Ctrl-C themselves and went on), and a
# signal ends the wait at once.
worker=""

go_on_unless_interrupted() {
    [ -z "$interrupted" ] || exit 1
}

# Whether a program of the steps' session runs (one that ended but is not yet collected does not).
steps_running() {
    ps -e -o pgid=,stat= | awk -v group="$worker" '$1 == group && $2 !~ /^Z/ {found = 1}
        END {exit !found}'
}

# The steps ended: every program of their session, before start goes on (runuser passes SIGTERM
# on and ends its child after 2 s).
end_steps() {
    [ -n "$worker" ] || return 0
    kill -TERM -- "-$worker" 2>/dev/null || true
    local tenths
    for ((tenths = 0; tenths < 300; tenths++)); do
        steps_running || break
        sleep 0.1
    done
    kill -KILL -- "-$worker" 2>/dev/null || true
    for ((tenths = 0; tenths < 100; tenths++)); do
        steps_running || break
        sleep 0.1
    done
    wait "$worker" 2>/dev/null || true
    worker=""
}

# The server of cluster folder $1 stopped, whatever step its start was cut at, and the folder
# removed. Runs with INT, TERM and HUP ignored (by stop, and by a start's clean-up), so that
# neither it nor its programs are cut short.
stop_cluster() {
    local data=$1/data
    if [ -f "$data/postmaster.pid" ]; then
        "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1 ||
            true
    fi
    # A server whose start was cut may not have written its pid file yet: what is left of it
    # names the data folder on its command line.
    local pattern tenths pids
    pattern="$(printf '%s' "$data" | sed 's/[][\.*^$+?(){}|]/\\&/g')([\" ]|\$)"
    for ((tenths = 0; tenths < 300; tenths++)); do
        pids=$(pgrep -f -- "$pattern") || break
        # shellcheck disable=SC2086
        kill -QUIT $pids 2>/dev/null || true
        sleep 0.1
    done
    [ "$tenths" -lt 300 ] || log "a server of $1 does not stop: $pids"
    # An initdb cut short may still have a child writing there for a moment.
    for ((tenths = 0; tenths < 100; tenths++)); do
        rm -rf "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    rm -rf "$1"
}

failed_start_dir=""
remove_failed_start() {
    trap '' INT TERM HUP  # the clean-up runs to its end
    [ -z "$interrupted" ] || log "interrupted (SIG$interrupted): stopping what the start began"
    end_steps
    [ -z "$failed_start_dir" ] || stop_cluster "$failed_start_dir" || true
    [ -z "$interrupted" ] || end_by_signal
}

# Ends the script by the signal that interrupted it, as the shell that runs it expects (or, where
# bash holds the signal back until it exits, with the status that signal gives).
end_by_signal() {
    trap - EXIT "$interrupted"
    kill -s "$interrupted" $$
    exit $((128 + $(kill -l "$interrupted")))
}

start() {
    [ -x "$pg_bin/initdb" ] || { log "no PostgreSQL 15 in $pg_bin"; exit 1; }

    # A start that fails or is interrupted at any point leaves nothing behind: no server, no
    # folder. From here on start runs no program in the foreground (see end_steps).
    trap remove_failed_start EXIT
    go_on_unless_interrupted
    # Made by a program that no signal stops, and read until its name comes, so that a folder
    # made is always known. Named as pg_ctl names it to the server (no "//", no trailing "/").
    local dir="" fd status
    exec {fd}< <(trap '' INT TERM HUP; realpath -s "$(mktemp -d "${TMPDIR:-/tmp}/korvan-pg.XXXXXX")")
    until read -r -u "$fd" dir; do
        status=$?
        [ "$status" -gt 128 ] || break
    done
    exec {fd}<&-
    [ -n "$dir" ] || { log "no temporary folder"; exit 1; }
    failed_start_dir=$dir
    go_on_unless_interrupted

    setsid bash "$0" start-steps "$dir" >"$dir/exports" &
    worker=$!
    status=0
    wait "$worker" || status=$?
    go_on_unless_interrupted
    worker=""
    [ "$status" -eq 0 ] || exit 1

    # Done: a signal from here on comes too late to undo the start. The exports follow at once
    # (the shell's own commands): a start that printed nothing had not ended.
    failed_start_dir=""
    trap - EXIT
    local line
    while IFS= read -r line; do printf '%s\n' "$line"; done <"$dir/exports"
    rm -f "$dir/exports"
}

# What start runs in a session of its own, in cluster folder $1: its exports on stdout.
start_steps() {
    local dir=$1
    chmod 700 "$dir"
    if [ "$EUID" -eq 0 ]; then
        chown postgres:postgres "$dir"
    fi
    local data=$dir/data sock=$dir
    write_driver_settings "$dir/odbc"

    local admin_password login_password approle_password approle_salt
    admin_password=$(random_text)
    login_password=$(random_text)
    approle_password=$(random_text)
    approle_salt=$(random_text)
    local approle_hash
    approle_hash=$(printf '%s%s' "$approle_salt" "$approle_password" | sha256sum | cut -d' ' -f1)

    local pwfile=$dir/pwfile
    (umask 077; printf '%s\n' "$admin_password" > "$pwfile")
    [ "$EUID" -eq 0 ] && chown postgres:postgres "$pwfile"
    "${as_owner[@]}" "$pg_bin/initdb" -D "$data" -U postgres --pwfile="$pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { log "initdb failed:"; cat "$dir/initdb.log" >&2; exit 1; }
    rm -f "$pwfile"

    cat >>"$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$sock'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
log_min_error_statement = panic
log_statement = none
CONF

    local port started=""
    for _ in $(seq 1 20); do
        port=$(( 20000 + RANDOM % 40000 ))
        port_free "$port" || continue
        if "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$data" -l "$dir/postgres.log" -o "-p $port" -w \
            -t 60 start >/dev/null 2>&1; then
            started=1
            break
        fi
    done
    [ -n "$started" ] || { log "could not start the cluster:"; cat "$dir/postgres.log" >&2; exit 1; }

    local login=blpzvg_qzxnz approle=ljicby_hzk_ahhw
    psql_admin() {
        "${as_owner[@]}" psql -X -q -h "$sock" -p "$port" -U postgres -v ON_ERROR_STOP=1 "$@" \
            >/dev/null
    }
    if ! psql_admin -d postgres -v login="$login" -v login_password="$login_password" \
            -v approle="$approle" -f "$fixture/cluster.sql" ||
       ! psql_admin -d KorvanDB -v approle="$approle" -v approle_salt="$approle_salt" \
            -v approle_hash="$approle_hash" -v db_version=56 -f "$fixture/korvandb.sql"; then
        log "loading the fixture failed"
        exit 1
    fi
    log "cluster on 127.0.0.1:$port in $dir"

    printf "export %s='%s'\n" KORVAN_TEST_PG_DIR "$dir" KORVAN_TEST_PG_HOST 127.0.0.1 \
        KORVAN_TEST_PG_PORT "$port" KORVAN_TEST_ODBC_DRIVER "$odbc_driver" \
        KORVAN_TEST_PG_ADMIN_USER postgres KORVAN_TEST_PG_ADMIN_PASSWORD "$admin_password" \
        KORVAN_TEST_DB_LOGIN "$login" KORVAN_TEST_DB_PASSWORD "$login_password" \
        KORVAN_TEST_APPROLE "$approle" KORVAN_TEST_APPROLE_PASSWORD "$approle_password" \
        ODBCSYSINI "$dir/odbc"
}

# The unset line comes once the folder is gone: a shell that evaluates it names no cluster that
# is still there.
stop() {
    local dir=${KORVAN_TEST_PG_DIR:-}
    if [ -n "$dir" ] && [ -d "$dir/data" ]; then
        stop_cluster "$dir"
    else
        log "no cluster to stop"
    fi
    echo "unset $exported"
}

case "${1:-}" in
    start) start ;;
    start-steps) start_steps "$2" ;;
    stop) stop ;;
    *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
