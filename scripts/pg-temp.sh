# Sourced by scripts/test.sh and benchmarks: a throwaway PostgreSQL server
# in a temporary folder on a free loopback port. Exports KT_TEST_PG_URL
# (a superuser connection to the "postgres" database); tests create and drop
# databases of their own under it.
pg_temp_start() {
  local bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bindir" ]; then
    echo "pg-temp: PostgreSQL is not installed; PostgreSQL tests will be skipped" >&2
    return 0
  fi
  PG_TEMP_DIR=$(mktemp -d /tmp/kt-pg.XXXXXX)
  local run=()
  if [ "$(id -u)" -eq 0 ]; then
    # initdb refuses to run as root: the cluster belongs to the postgres user.
    chown postgres: "$PG_TEMP_DIR"
    run=(runuser -u postgres --)
  fi
  # A free loopback port: ask the kernel when python3 is there, else probe.
  PG_TEMP_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || true)
  if [ -z "$PG_TEMP_PORT" ]; then
    PG_TEMP_PORT=$((20000 + RANDOM % 20000))
    while (exec 3<>"/dev/tcp/127.0.0.1/$PG_TEMP_PORT") 2>/dev/null; do PG_TEMP_PORT=$((PG_TEMP_PORT + 1)); done
  fi
  "${run[@]}" "$bindir/initdb" -D "$PG_TEMP_DIR/data" -U ktest -A trust -E UTF8 --no-locale >"$PG_TEMP_DIR/initdb.log" 2>&1
  "${run[@]}" "$bindir/pg_ctl" -D "$PG_TEMP_DIR/data" -l "$PG_TEMP_DIR/server.log" -w \
    -o "-p $PG_TEMP_PORT -k $PG_TEMP_DIR -c listen_addresses=127.0.0.1 -c fsync=on -c max_connections=300" start >/dev/null
  PG_TEMP_BIN=$bindir
  PG_TEMP_RUN="${run[*]}"
  export KT_TEST_PG_URL="postgresql://ktest@127.0.0.1:$PG_TEMP_PORT/postgres"
  export KT_TEST_PG_DATA="$PG_TEMP_DIR/data"
  export KT_TEST_PG_CTL="$bindir/pg_ctl"
  export KT_TEST_PG_RUNAS="${run[*]}"
  echo "pg-temp: PostgreSQL on 127.0.0.1:$PG_TEMP_PORT"
}

pg_temp_stop() {
  if [ -n "${PG_TEMP_DIR:-}" ] && [ -d "$PG_TEMP_DIR" ]; then
    $PG_TEMP_RUN "$PG_TEMP_BIN/pg_ctl" -D "$PG_TEMP_DIR/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$PG_TEMP_DIR"
  fi
}
