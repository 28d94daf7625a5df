#!/usr/bin/env bash
# A private, throwaway MariaDB server for tests, the demo and the benchmark.
#
#   scripts/sandbox.sh start DIR [--mysql8] [--tls=CERTS] [--log-bin]
#                                             fresh datadir in DIR, start, write DIR/env;
#                                             --log-bin: binary log on, server id 1 (a primary)
#   scripts/sandbox.sh replica DIR PRIMARY_DIR
#                                             a fresh server in DIR (server id 2, the primary's
#                                             flavour) replicating from the one in PRIMARY_DIR
#                                             from its current binary log position
#   scripts/sandbox.sh source DIR PRIMARY_DIR NAME
#                                             one more replication source for the replica in DIR
#                                             (MariaDB multi-source): a connection named NAME to the
#                                             primary in PRIMARY_DIR, from its current binary log
#                                             position; start that primary with --server-id=N --log-bin
#   scripts/sandbox.sh stop DIR               stop the server started in DIR (by its pid)
#   scripts/sandbox.sh restart DIR            start the server of DIR again on its datadir and port
#                                             (after a stop or a crash), same flavour
#   scripts/sandbox.sh sql DIR [mariadb args] mariadb client as root on that server
#
# SANDBOX_SERVER_OPTIONS, when set, holds further server options for start
# and restart (e.g. "--max-allowed-packet=65536"); the server inherits the
# caller's environment, TZ included.
#
# The server listens on 127.0.0.1 only, on a free port, with a socket of its
# own, in its default strict sql_mode. --mysql8 starts the same server with
# --version=8.0.36, so that VERSION() no longer names MariaDB. --tls=CERTS
# serves TLS with the certificates of scripts/tls_certs.sh in CERTS and
# refuses every TCP login without it (require_secure_transport). The system's
# own MariaDB service is never used. DIR/env holds shell assignments:
#   SANDBOX_HOST SANDBOX_PORT SANDBOX_SOCKET SANDBOX_USER SANDBOX_PASSWORD SANDBOX_VERSION
#   SANDBOX_TLS (the CERTS folder, or empty)
set -euo pipefail

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|replica|source|stop|restart|sql DIR [--mysql8] [--log-bin]" >&2; exit 64; }

find_bin() {
  for b in "$@"; do
    command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
    [ -x "/usr/sbin/$b" ] && { echo "/usr/sbin/$b"; return; }
  done
  echo "sandbox: none of $* found; run scripts/install-deps.sh" >&2; exit 1
}

mariadbd=
user_opt=()
launched=

# The server options that serve TLS from the certificates in $1.
tls_opts() {
  [ -n "$1" ] || return 0
  tls_extra+=(--ssl-ca="$1/ca.pem" --ssl-cert="$1/server.pem" --ssl-key="$1/server.key"
              --require-secure-transport=ON)
}
tls_extra=()

# A killed server's pid stays valid while it waits to be reaped.
alive() { kill -0 "$1" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

stop() {
  local pidfile="$dir/mariadb.pid"
  [ -f "$pidfile" ] || return 0
  local pid; pid=$(cat "$pidfile")
  if alive "$pid"; then
    kill "$pid"
    for _ in $(seq 1 100); do alive "$pid" || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# Launches mariadbd on the datadir of $dir; sets `launched` and returns 0
# once its socket is up, 1 when it did not come up.
launch() {
  local port=$1 sock="$dir/mariadb.sock"
  shift
  "$mariadbd" --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$sock" --pid-file="$dir/mariadb.pid" "${user_opt[@]}" --tmpdir="$dir/tmp" \
    --log-error="$dir/error.log" --innodb-buffer-pool-size=256M --max-connections=500 \
    "$@" >/dev/null 2>&1 &
  launched=$!
  for _ in $(seq 1 300); do
    [ -S "$sock" ] && [ -f "$dir/mariadb.pid" ] && break
    kill -0 "$launched" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$sock" ] && kill -0 "$launched" 2>/dev/null
}

start() {
  local extra=()
  local version=mariadb tls= options=""
  for opt in "${@:3}"; do
    case "$opt" in
      --mysql8) extra+=(--version=8.0.36); version=mysql8 ;;
      --tls=*) tls=$(cd "${opt#--tls=}" && pwd) ;;
      --log-bin) options="--log-bin=binlog ${options:---server-id=1}" ;;
      --server-id=*) options="${options/--server-id=1/} $opt" ;;
      *) echo "sandbox: unknown option $opt" >&2; exit 64 ;;
    esac
  done
  tls_opts "$tls"
  extra+=("${tls_extra[@]}")
  # shellcheck disable=SC2206
  extra+=($options ${SANDBOX_SERVER_OPTIONS:-})
  stop
  dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
  # A temporary directory of its own: servers installed side by side in one
  # /tmp collide on their temporary table names.
  rm -rf "$dir/data" "$dir/tmp"; mkdir -p "$dir/data" "$dir/tmp"
  local installdb
  installdb=$(find_bin mariadb-install-db mysql_install_db)
  mariadbd=$(find_bin mariadbd mysqld)
  [ "$(id -u)" = 0 ] && user_opt=(--user=root)
  "$installdb" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --auth-root-authentication-method=normal \
    "${user_opt[@]}" --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; exit 1; }
  local port sock="$dir/mariadb.sock" tries=0
  while :; do
    port=$(( 20000 + RANDOM % 40000 ))
    port_free "$port" || continue
    launch "$port" "${extra[@]}" && break
    tries=$((tries + 1))
    [ $tries -lt 5 ] || { echo "sandbox: mariadbd did not start:" >&2; tail -n 20 "$dir/error.log" >&2; exit 1; }
  done
  echo "$launched" >"$dir/mariadb.pid"
  local client; client=$(find_bin mariadb mysql)
  # install-db makes anonymous users that shadow real ones on localhost.
  "$client" --no-defaults -uroot --socket="$sock" <<SQL
DELETE FROM mysql.global_priv WHERE User='';
FLUSH PRIVILEGES;
CREATE USER 'archiver'@'127.0.0.1' IDENTIFIED BY 'sandbox-pw';
GRANT ALL ON *.* TO 'archiver'@'127.0.0.1' WITH GRANT OPTION;
SQL
  cat >"$dir/env" <<ENV
SANDBOX_HOST=127.0.0.1
SANDBOX_PORT=$port
SANDBOX_SOCKET=$sock
SANDBOX_USER=archiver
SANDBOX_PASSWORD=sandbox-pw
SANDBOX_VERSION=$version
SANDBOX_TLS=$tls
SANDBOX_OPTIONS="$options"
ENV
  echo "sandbox ($version) on 127.0.0.1:$port"
}

restart() {
  [ -f "$dir/env" ] || { echo "sandbox: no server was started in $dir" >&2; exit 1; }
  # shellcheck disable=SC1091
  . "$dir/env"
  local extra=()
  [ "$SANDBOX_VERSION" = mysql8 ] && extra+=(--version=8.0.36)
  tls_opts "${SANDBOX_TLS:-}"
  extra+=("${tls_extra[@]}")
  # shellcheck disable=SC2206
  extra+=(${SANDBOX_OPTIONS:-} ${SANDBOX_SERVER_OPTIONS:-})
  stop
  # A crashed server leaves its socket file behind.
  rm -f "$SANDBOX_SOCKET"
  mariadbd=$(find_bin mariadbd mysqld)
  [ "$(id -u)" = 0 ] && user_opt=(--user=root)
  launch "$SANDBOX_PORT" "${extra[@]}" \
    || { echo "sandbox: mariadbd did not restart:" >&2; tail -n 20 "$dir/error.log" >&2; exit 1; }
  echo "$launched" >"$dir/mariadb.pid"
  echo "sandbox ($SANDBOX_VERSION) restarted on 127.0.0.1:$SANDBOX_PORT"
}

# A fresh server replicating from the primary in $3 from the primary's
# current binary log position (what came before stays the primary's own:
# each server made its own login).
replica() {
  local primary=${3:-}
  [ -f "$primary/env" ] || { echo "sandbox: no primary was started in $primary" >&2; exit 1; }
  local p_port p_version
  p_port=$(. "$primary/env" && echo "$SANDBOX_PORT")
  p_version=$(. "$primary/env" && echo "$SANDBOX_VERSION")
  local flavour=()
  [ "$p_version" = mysql8 ] && flavour=(--mysql8)
  start "$1" "$dir" "${flavour[@]}" --server-id=2 >/dev/null
  local client; client=$(find_bin mariadb mysql)
  local file pos
  read -r file pos _ < <("$client" --no-defaults -uroot --socket="$primary/mariadb.sock" -N -B -e "SHOW MASTER STATUS")
  [ -n "$file" ] || { echo "sandbox: the primary in $primary has no binary log (start it with --log-bin)" >&2; exit 1; }
  "$client" --no-defaults -uroot --socket="$dir/mariadb.sock" <<SQL
CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=$p_port, MASTER_USER='archiver',
  MASTER_PASSWORD='sandbox-pw', MASTER_LOG_FILE='$file', MASTER_LOG_POS=$pos, MASTER_USE_GTID=no;
START SLAVE;
SQL
  . "$dir/env"
  echo "sandbox replica ($SANDBOX_VERSION) on 127.0.0.1:$SANDBOX_PORT of 127.0.0.1:$p_port"
}

# A further named source of the replica in $dir: the primary in $3, from
# its current binary log position, under the connection name $4.
source_of() {
  local primary=${3:-} name=${4:-}
  [ -f "$primary/env" ] && [ -n "$name" ] || { echo "sandbox: usage: source DIR PRIMARY_DIR NAME" >&2; exit 64; }
  [ -f "$dir/env" ] || { echo "sandbox: no replica was started in $dir" >&2; exit 1; }
  local p_port; p_port=$(. "$primary/env" && echo "$SANDBOX_PORT")
  local client; client=$(find_bin mariadb mysql)
  local file pos
  read -r file pos _ < <("$client" --no-defaults -uroot --socket="$primary/mariadb.sock" -N -B -e "SHOW MASTER STATUS")
  [ -n "$file" ] || { echo "sandbox: the primary in $primary has no binary log (start it with --log-bin)" >&2; exit 1; }
  "$client" --no-defaults -uroot --socket="$dir/mariadb.sock" <<SQL
CHANGE MASTER '$name' TO MASTER_HOST='127.0.0.1', MASTER_PORT=$p_port, MASTER_USER='archiver',
  MASTER_PASSWORD='sandbox-pw', MASTER_LOG_FILE='$file', MASTER_LOG_POS=$pos, MASTER_USE_GTID=no;
START SLAVE '$name';
SQL
  echo "sandbox replica in $dir: source '$name' 127.0.0.1:$p_port"
}

case "$cmd" in
  start) start "$@" ;;
  replica) replica "$@" ;;
  source) source_of "$@" ;;
  stop) stop ;;
  restart) restart ;;
  sql) shift 2; exec "$(find_bin mariadb mysql)" --no-defaults -uroot --socket="$dir/mariadb.sock" \
         --default-character-set=utf8mb4 "$@" ;;
  *) echo "usage: $0 start|replica|source|stop|restart|sql DIR [--mysql8] [--log-bin]" >&2; exit 64 ;;
esac
