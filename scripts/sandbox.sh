#!/usr/bin/env bash
# A private, throwaway MariaDB or MySQL server for tests, the demo and the
# benchmark.
#
#   scripts/sandbox.sh start DIR [--mysql] [--tls=CERTS] [--log-bin]
#                                             fresh datadir in DIR, start, write DIR/env;
#                                             --mysql: MySQL 9.7 instead of MariaDB 10.11;
#                                             --log-bin: binary log on, server id 1 (a primary)
#   scripts/sandbox.sh replica DIR PRIMARY_DIR
#                                             a fresh server in DIR (server id 2, the primary's
#                                             flavour) replicating from the one in PRIMARY_DIR
#                                             from its current binary log position
#   scripts/sandbox.sh source DIR PRIMARY_DIR NAME
#                                             one more replication source for the replica in DIR
#                                             (multi-source; on MySQL a channel): a connection named NAME to the
#                                             primary in PRIMARY_DIR, from its current binary log
#                                             position; start that primary with --server-id=N --log-bin
#   scripts/sandbox.sh stop DIR [NODE]        stop the server started in DIR (by its pid); for a
#                                             cluster every node, or node NODE (1, 2, 3) only
#   scripts/sandbox.sh restart DIR [NODE]     start the server of DIR again on its datadir and port
#                                             (after a stop or a crash), same flavour; for a
#                                             cluster node NODE (or every node that is down),
#                                             back in the cluster (a new one when no other runs)
#   scripts/sandbox.sh kill DIR NODE          SIGKILL of a cluster's node NODE
#   scripts/sandbox.sh destroy DIR            stop as above, then remove the datadirs (a MySQL
#                                             one lives outside DIR, in the MySQL root), keeping
#                                             each server's error log in its folder
#   scripts/sandbox.sh --galera DIR           a 3-node MariaDB Galera cluster on loopback in
#                                             DIR/node1..3 (also: galera DIR)
#   scripts/sandbox.sh --group-replication DIR
#                                             a 3-member MySQL 9.7 Group Replication group,
#                                             single-primary, node1 the primary (also:
#                                             group-replication DIR)
#   scripts/sandbox.sh sql DIR [mariadb args] mariadb client as root on that server (a cluster's
#                                             node 1; DIR/nodeN for another node)
#   scripts/sandbox.sh portable DIR           SQL from standard input to standard output, made
#                                             fit for that server: on MySQL, which has no
#                                             SEQUENCE engine, each MariaDB seq_A_to_B table
#                                             becomes a recursive query answering `seq`
#
# SANDBOX_SERVER_OPTIONS, when set, holds further server options for start
# and restart (e.g. "--max-allowed-packet=65536"); the server inherits the
# caller's environment, TZ included.
#
# The server listens on 127.0.0.1 only, on a free port, with a socket of its
# own, in its default strict sql_mode. MariaDB is the machine's own
# (scripts/install-deps.sh); MySQL runs under chroot from the Debian root of
# scripts/mysql-root.sh, made on first use: its datadir lives in that root
# (ROOT/srv/ID), and DIR holds links to its socket, its error log and its
# RSA public key. --tls=CERTS
# serves TLS with the certificates of scripts/tls_certs.sh in CERTS and
# refuses every TCP login without it (require_secure_transport). The system's
# own MariaDB service is never used. DIR/env holds shell assignments:
#   SANDBOX_HOST SANDBOX_PORT SANDBOX_SOCKET SANDBOX_USER SANDBOX_PASSWORD SANDBOX_VERSION
#   SANDBOX_TLS (the CERTS folder, or empty)
#   SANDBOX_PUBLIC_KEY (MySQL: the server's RSA public key for the password
#   exchange of caching_sha2_password over plain TCP; MariaDB: empty)
# SANDBOX_VERSION is the flavour: mariadb or mysql.
#
# A cluster's nodes each have their folder DIR/nodeN with its env as above
# (SANDBOX_CLUSTER=galera or group-replication, SANDBOX_NODE=N in it too);
# DIR/env is node 1's with SANDBOX_NODES=3 and SANDBOX_NODEn_PORT for each
# node. Galera nodes run as the mysql user (rsync state transfers refuse
# root), their folders owned by it; Group Replication members recover with
# a user of their own (made with SQL_LOG_BIN=0) and the donor's public key.
set -euo pipefail

usage="usage: $0 start|replica|source|stop|restart|kill|destroy|sql|portable|--galera|--group-replication DIR [--mysql] [--tls=CERTS] [--log-bin]"
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "$usage" >&2; exit 64; }
here=$(cd "$(dirname "$0")" && pwd)

find_bin() {
  for b in "$@"; do
    command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }
    [ -x "/usr/sbin/$b" ] && { echo "/usr/sbin/$b"; return; }
  done
  echo "sandbox: none of $* found; run scripts/install-deps.sh" >&2; exit 1
}

user_opt=()
[ "$(id -u)" = 0 ] && user_opt=(--user=root)
launched=
flavour=mariadb

# MySQL: the Debian root, and this sandbox's folder in it (the same for the
# same DIR, so that restart finds its datadir again).
mysql_root=
srv_id=
mysql_paths() {
  mysql_root=$("$here/mysql-root.sh") || { echo "sandbox: no MySQL root, so no MySQL server" >&2; exit 1; }
  srv_id=sb-$(printf '%s' "$dir" | md5sum | cut -c1-16)
}

# The server options that serve TLS from the certificates in $1 (for MySQL,
# copies of them inside its root).
tls_opts() {
  [ -n "$1" ] || return 0
  local at=$1
  if [ "$flavour" = mysql ]; then
    mkdir -p "$mysql_root/srv/$srv_id/certs"
    cp "$1/ca.pem" "$1/server.pem" "$1/server.key" "$mysql_root/srv/$srv_id/certs/"
    at=/srv/$srv_id/certs
  fi
  tls_extra+=(--ssl-ca="$at/ca.pem" --ssl-cert="$at/server.pem" --ssl-key="$at/server.key"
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
    for _ in $(seq 1 300); do alive "$pid" || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# The server of $dir in the background, its pid in `launched`.
run_server() {
  local port=$1
  shift
  if [ "$flavour" = mysql ]; then
    local in=/srv/$srv_id
    rm -f "$mysql_root$in/sock" "$mysql_root$in/sock.lock" "$mysql_root$in/mysqld.pid"
    # chroot execs mysqld: the pid is the server's own.
    chroot "$mysql_root" mysqld --no-defaults --datadir="$in/data" --port="$port" --bind-address=127.0.0.1 \
      --socket="$in/sock" --pid-file="$in/mysqld.pid" "${user_opt[@]}" --tmpdir="$in/tmp" \
      --log-error="$in/error.log" --mysqlx=OFF --secure-file-priv= --innodb-buffer-pool-size=256M \
      --innodb-redo-log-capacity=64M --max-connections=500 --skip-name-resolve "$@" >/dev/null 2>&1 &
    launched=$!
    return
  fi
  "$(find_bin mariadbd mysqld)" --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$dir/mariadb.sock" --pid-file="$dir/server.pid" "${user_opt[@]}" --tmpdir="$dir/tmp" \
    --log-error="$dir/error.log" --innodb-buffer-pool-size=256M --max-connections=500 \
    "$@" >/dev/null 2>&1 &
  launched=$!
}

# Launches the server on the datadir of $dir; returns 0 once its socket and
# its own pid file are up, 1 when it did not come up. DIR/mariadb.pid holds
# the pid then.
launch() {
  local sock="$dir/mariadb.sock" own="$dir/server.pid"
  [ "$flavour" = mysql ] && own="$mysql_root/srv/$srv_id/mysqld.pid"
  rm -f "$own"
  run_server "$@"
  for _ in $(seq 1 600); do
    [ -S "$sock" ] && [ -f "$own" ] && break
    kill -0 "$launched" 2>/dev/null || break
    sleep 0.1
  done
  [ -S "$sock" ] && kill -0 "$launched" 2>/dev/null || return 1
  echo "$launched" >"$dir/mariadb.pid"
}

# MySQL datadirs of sandboxes whose folder is gone (or was started afresh
# under another id) are removed, unless a server still runs on them.
sweep_mysql() {
  local d owner
  for d in "$mysql_root"/srv/sb-*; do
    [ -d "$d" ] || continue
    owner=$(cat "$d/owner" 2>/dev/null || true)
    [ -n "$owner" ] && [ "$(readlink "$owner/srv" 2>/dev/null)" = "$d" ] && continue
    [ -f "$d/mysqld.pid" ] && alive "$(cat "$d/mysqld.pid")" && continue
    rm -rf --one-file-system "$d"
  done
}

# A fresh MySQL datadir for $dir, copied from an initialized one made once
# per root (each copy gets a server UUID of its own at its first start).
init_mysql() {
  local template="$mysql_root/srv/template"
  if [ ! -d "$template/data" ]; then
    (
      flock 9
      if [ ! -d "$template/data" ]; then
        local tmp; tmp=$(mktemp -d "$mysql_root/srv/template.XXXXXX")
        chroot "$mysql_root" mysqld --no-defaults --initialize-insecure --datadir="/srv/${tmp##*/}/data" \
          "${user_opt[@]}" --innodb-redo-log-capacity=64M --log-error="/srv/${tmp##*/}/init.log" \
          || { cat "$tmp/init.log" >&2; rm -rf "$tmp"; exit 1; }
        rm -f "$tmp/data/auto.cnf"
        rm -rf "$template"
        mv "$tmp" "$template"
      fi
    ) 9>"$mysql_root/srv/template.lock" || { echo "sandbox: mysqld --initialize failed" >&2; exit 1; }
  fi
  local at="$mysql_root/srv/$srv_id"
  rm -rf --one-file-system "$at"
  mkdir -p "$at/tmp"
  cp -a "$template/data" "$at/data"
  echo "$dir" >"$at/owner"
  rm -rf "$dir/srv" "$dir/data" "$dir/mariadb.sock" "$dir/error.log" "$dir/public_key.pem"
  ln -s "$at" "$dir/srv"
  ln -s "$at/sock" "$dir/mariadb.sock"
  ln -s "$at/error.log" "$dir/error.log"
}

# The datadir of $dir made anew (init_mysql) after the sweep. One sandbox at
# a time sweeps and makes its datadir: a sweep must not take the folder of
# one that is being made.
new_mysql_datadir() {
  exec 8>"$mysql_root/srv/sandboxes.lock"
  flock 8
  sweep_mysql
  init_mysql
  exec 8>&-
}

# The SQL that makes the logins the tests and the tools use; for MariaDB,
# install-db's anonymous users (which shadow real ones on localhost) go.
setup_sql() {
  if [ "$flavour" = mariadb ]; then
    echo "DELETE FROM mysql.global_priv WHERE User=''; FLUSH PRIVILEGES;"
  fi
  cat <<SQL
CREATE USER 'archiver'@'127.0.0.1' IDENTIFIED BY 'sandbox-pw';
GRANT ALL ON *.* TO 'archiver'@'127.0.0.1' WITH GRANT OPTION;
SQL
}

client() { "$(find_bin mariadb mysql)" --no-defaults -uroot --socket="$1/mariadb.sock" "${@:2}"; }

# DIR/env (the top's assignments) of the server in $dir on port $1, of
# flavour $2, serving TLS with the certificates in $3 (or none), started
# with the options $4; further assignments ($5 on) follow, one a line. A
# MySQL server's public key is copied beside it.
write_env() {
  local port=$1 f=$2 tls=$3 options=$4 key='' line
  if [ "$f" = mysql ]; then
    key="$dir/public_key.pem"
    cp "$dir/srv/data/public_key.pem" "$key"
  fi
  {
    cat <<ENV
SANDBOX_HOST=127.0.0.1
SANDBOX_PORT=$port
SANDBOX_SOCKET=$dir/mariadb.sock
SANDBOX_USER=archiver
SANDBOX_PASSWORD=sandbox-pw
SANDBOX_VERSION=$f
SANDBOX_TLS=$tls
SANDBOX_PUBLIC_KEY=$key
SANDBOX_OPTIONS="$options"
ENV
    for line in "${@:5}"; do echo "$line"; done
  } >"$dir/env"
}

start() {
  local extra=()
  local tls= options=""
  for opt in "${@:3}"; do
    case "$opt" in
      --mysql) flavour=mysql ;;
      --tls=*) tls=$(cd "${opt#--tls=}" && pwd) ;;
      --log-bin) options="--log-bin=binlog ${options:---server-id=1}" ;;
      --server-id=*) options="${options/--server-id=1/} $opt" ;;
      *) echo "sandbox: unknown option $opt" >&2; exit 64 ;;
    esac
  done
  stop
  dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
  if [ "$flavour" = mysql ]; then
    mysql_paths
    new_mysql_datadir
  else
    # A temporary directory of its own: servers installed side by side in one
    # /tmp collide on their temporary table names.
    rm -rf "$dir/srv" "$dir/data" "$dir/tmp" "$dir/mariadb.sock" "$dir/error.log"; mkdir -p "$dir/data" "$dir/tmp"
    "$(find_bin mariadb-install-db mysql_install_db)" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
      --auth-root-authentication-method=normal "${user_opt[@]}" --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; exit 1; }
  fi
  tls_opts "$tls"
  extra+=("${tls_extra[@]}")
  # shellcheck disable=SC2206
  extra+=($options ${SANDBOX_SERVER_OPTIONS:-})
  local port tries=0
  while :; do
    port=$(( 20000 + RANDOM % 40000 ))
    port_free "$port" || continue
    launch "$port" "${extra[@]}" && break
    tries=$((tries + 1))
    [ $tries -lt 5 ] || { echo "sandbox: the $flavour server did not start:" >&2; tail -n 20 "$dir/error.log" >&2; exit 1; }
  done
  setup_sql | client "$dir"
  write_env "$port" "$flavour" "$tls" "$options"
  echo "sandbox ($flavour $(client "$dir" -N -B -e 'SELECT VERSION()')) on 127.0.0.1:$port"
}

restart() {
  [ -f "$dir/env" ] || { echo "sandbox: no server was started in $dir" >&2; exit 1; }
  # shellcheck disable=SC1091
  . "$dir/env"
  flavour=$SANDBOX_VERSION
  [ "$flavour" = mysql ] && mysql_paths
  local extra=()
  tls_opts "${SANDBOX_TLS:-}"
  extra+=("${tls_extra[@]}")
  # shellcheck disable=SC2206
  extra+=(${SANDBOX_OPTIONS:-} ${SANDBOX_SERVER_OPTIONS:-})
  stop
  # A crashed server leaves its socket file behind.
  [ "$flavour" = mariadb ] && rm -f "$SANDBOX_SOCKET"
  launch "$SANDBOX_PORT" "${extra[@]}" \
    || { echo "sandbox: the $flavour server did not restart:" >&2; tail -n 20 "$dir/error.log" >&2; exit 1; }
  echo "sandbox ($SANDBOX_VERSION) restarted on 127.0.0.1:$SANDBOX_PORT"
}

# Makes the server in $dir replicate from the primary in $1 from its current
# binary log position: as its only source when $2 is empty, else as the
# further source (MySQL: channel) named $2.
attach_source() {
  local primary=$1 name=$2 p_port p_version
  p_port=$(. "$primary/env" && echo "$SANDBOX_PORT")
  p_version=$(. "$primary/env" && echo "$SANDBOX_VERSION")
  local status=(SHOW MASTER STATUS)
  [ "$p_version" = mysql ] && status=(SHOW BINARY LOG STATUS)
  local file pos
  read -r file pos _ < <(client "$primary" -N -B -e "${status[*]}")
  [ -n "$file" ] || { echo "sandbox: the primary in $primary has no binary log (start it with --log-bin)" >&2; exit 1; }
  local channel="" connection=""
  [ -n "$name" ] && { channel=" FOR CHANNEL '$name'"; connection=" '$name'"; }
  if [ "$p_version" = mysql ]; then
    client "$dir" <<SQL
CHANGE REPLICATION SOURCE TO SOURCE_HOST='127.0.0.1', SOURCE_PORT=$p_port, SOURCE_USER='archiver',
  SOURCE_PASSWORD='sandbox-pw', SOURCE_LOG_FILE='$file', SOURCE_LOG_POS=$pos, GET_SOURCE_PUBLIC_KEY=1$channel;
START REPLICA$channel;
SQL
  else
    client "$dir" <<SQL
CHANGE MASTER$connection TO MASTER_HOST='127.0.0.1', MASTER_PORT=$p_port, MASTER_USER='archiver',
  MASTER_PASSWORD='sandbox-pw', MASTER_LOG_FILE='$file', MASTER_LOG_POS=$pos, MASTER_USE_GTID=no;
START SLAVE$connection;
SQL
  fi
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
  local as=()
  [ "$p_version" = mysql ] && as=(--mysql)
  start "$1" "$dir" "${as[@]}" --server-id=2 >/dev/null
  attach_source "$primary" ""
  . "$dir/env"
  echo "sandbox replica ($SANDBOX_VERSION) on 127.0.0.1:$SANDBOX_PORT of 127.0.0.1:$p_port"
}

# A further named source of the replica in $dir: the primary in $3, from
# its current binary log position, under the connection name $4.
source_of() {
  local primary=${3:-} name=${4:-}
  [ -f "$primary/env" ] && [ -n "$name" ] || { echo "sandbox: usage: source DIR PRIMARY_DIR NAME" >&2; exit 64; }
  [ -f "$dir/env" ] || { echo "sandbox: no replica was started in $dir" >&2; exit 1; }
  local p_port
  p_port=$(. "$primary/env" && echo "$SANDBOX_PORT")
  attach_source "$primary" "$name"
  echo "sandbox replica in $dir: source '$name' 127.0.0.1:$p_port"
}

# ---- Clusters: three nodes in DIR/node1..3 ---------------------------------

cluster_nodes=3

# A free port that none of the ports in `taken` is.
taken=" "
pick_port() {
  local p span=40000 low
  # Below the kernel's range for outgoing connections' local ports when it
  # leaves room: a port a client connection holds cannot be listened on,
  # and a restarted Galera node's state transfer listens on its port again.
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 0)
  [ "${low:-0}" -gt 21000 ] 2>/dev/null && span=$(( low - 20000 ))
  while :; do
    p=$(( 20000 + RANDOM % span ))
    case "$taken" in *" $p "*) continue ;; esac
    port_free "$p" || continue
    taken+="$p "
    echo "$p"
    return
  done
}

# The value of `key` in the env file of $1.
env_of() { (. "$1/env" && eval "echo \"\${$2:-}\""); }

# Waits until the node in $dir is in the cluster and takes writes as its
# kind does: Galera Synced, Group Replication ONLINE. Returns 1 after
# $1 tenths of a second, or when the node is gone.
wait_member() {
  local kind=$1 tries=${2:-1200} q state
  if [ "$kind" = galera ]; then
    q="SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='WSREP_LOCAL_STATE_COMMENT'"
    want=Synced
  else
    q="SELECT MEMBER_STATE FROM performance_schema.replication_group_members WHERE MEMBER_ID=@@server_uuid"
    want=ONLINE
  fi
  for _ in $(seq 1 "$tries"); do
    state=$(client "$dir" -N -B -e "$q" 2>/dev/null || true)
    [ "$state" = "$want" ] && return 0
    [ -f "$dir/mariadb.pid" ] && alive "$(cat "$dir/mariadb.pid")" || return 1
    sleep 0.1
  done
  return 1
}

# Whether a node of the cluster in $1 other than node $2 runs.
other_alive() {
  local n
  for n in $(seq 1 $cluster_nodes); do
    [ "$n" = "$2" ] && continue
    [ -f "$1/node$n/mariadb.pid" ] && alive "$(cat "$1/node$n/mariadb.pid")" && return 0
  done
  return 1
}

# The options of a node's server, one a line in DIR/nodeN/options (kept for
# its restarts), from the ports in DIR/ports. Galera's group timeouts are
# longer than its defaults, so that a node of a loaded machine that misses
# its peers' messages for a few seconds is not taken for gone (the cluster
# then splits into non-primary parts for a moment); a node killed is
# declared gone within about 10 s.
node_options() {
  local kind=$1 n=$2 cdir=$3
  . "$cdir/ports"
  local port_var="PORT$n" peer_var="PEER$n"
  local peers="" i v
  for i in $(seq 1 $cluster_nodes); do
    v="PEER$i"
    peers+="${peers:+,}127.0.0.1:${!v}"
  done
  if [ "$kind" = galera ]; then
    local ist_var="IST$n" sst_var="SST$n"
    cat <<OPTS
--wsrep-on=ON
--wsrep-provider=/usr/lib/galera/libgalera_smm.so
--wsrep-cluster-name=sandbox
--wsrep-cluster-address=gcomm://$peers
--wsrep-node-name=node$n
--wsrep-node-address=127.0.0.1
--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:${!peer_var};ist.recv_addr=127.0.0.1:${!ist_var};gcache.size=64M;gmcast.peer_timeout=PT10S;evs.suspect_timeout=PT10S;evs.inactive_timeout=PT30S;evs.install_timeout=PT15S
--wsrep-sst-receive-address=127.0.0.1:${!sst_var}
--wsrep-sst-method=rsync
--binlog-format=ROW
--innodb-autoinc-lock-mode=2
--default-storage-engine=InnoDB
OPTS
  else
    cat <<OPTS
--server-id=$n
--log-bin=binlog
--gtid-mode=ON
--enforce-gtid-consistency=ON
--plugin-load-add=group_replication.so
--loose-group-replication-group-name=$GROUP
--loose-group-replication-communication-stack=XCOM
--loose-group-replication-local-address=127.0.0.1:${!peer_var}
--loose-group-replication-group-seeds=$peers
--loose-group-replication-ip-allowlist=127.0.0.1
--loose-group-replication-start-on-boot=OFF
--loose-group-replication-bootstrap-group=OFF
--loose-group-replication-single-primary-mode=ON
--loose-group-replication-recovery-get-public-key=ON
--loose-group-replication-member-expel-timeout=0
--report-host=127.0.0.1
--report-port=${!port_var}
OPTS
  fi
}

# Starts node $2 of the cluster of kind $1 in $3 on its datadir (made before);
# $4 = new: it starts the cluster (Galera --wsrep-new-cluster, Group
# Replication bootstrap). Returns once it is a member that takes its part.
start_node() {
  local kind=$1 n=$2 cdir=$3 how=${4:-join}
  dir=$cdir/node$n
  local port; port=$(. "$cdir/ports"; v="PORT$n"; echo "${!v}")
  local opts=()
  mapfile -t opts <"$dir/options"
  if [ "$kind" = galera ]; then
    user_opt=()
    [ "$(id -u)" = 0 ] && user_opt=(--user=mysql)
    if [ "$how" = new ]; then
      opts+=(--wsrep-new-cluster)
      # A cluster started again from this node: it is the one to trust.
      [ -f "$dir/data/grastate.dat" ] && sed -i 's/^safe_to_bootstrap: 0/safe_to_bootstrap: 1/' "$dir/data/grastate.dat"
    fi
    rm -f "$dir/mariadb.sock"
  else
    flavour=mysql
    mysql_paths
  fi
  launch "$port" "${opts[@]}" ${SANDBOX_SERVER_OPTIONS:-} \
    || { echo "sandbox: $kind node $n did not start:" >&2; tail -n 30 "$dir/error.log" >&2; return 1; }
  if [ "$kind" = group-replication ]; then
    local boot=""
    [ "$how" = new ] && boot="SET GLOBAL group_replication_bootstrap_group = ON;"
    client "$dir" -e "$boot START GROUP_REPLICATION; SET GLOBAL group_replication_bootstrap_group = OFF;" \
      || { tail -n 30 "$dir/error.log" >&2; return 1; }
  fi
  wait_member "$kind" || { echo "sandbox: $kind node $n did not join:" >&2; tail -n 30 "$dir/error.log" >&2; return 1; }
}

# The env of node $2 of the cluster of kind $1 in $3.
write_node_env() {
  local kind=$1 n=$2 cdir=$3 port f=mariadb
  dir=$cdir/node$n
  port=$(. "$cdir/ports"; v="PORT$n"; echo "${!v}")
  [ "$kind" = group-replication ] && f=mysql
  write_env "$port" "$f" "" "" "SANDBOX_CLUSTER=$kind" "SANDBOX_NODE=$n"
}

cluster_start() {
  local kind=$1 cdir n
  if [ "$kind" = galera ]; then
    [ -f /usr/lib/galera/libgalera_smm.so ] && command -v rsync >/dev/null 2>&1 \
      || { echo "sandbox: a Galera cluster needs galera-4 and rsync; run scripts/install-deps.sh" >&2; exit 1; }
  fi
  cluster_stop "$dir"
  cdir=$(mkdir -p "$dir" && cd "$dir" && pwd)
  rm -f "$cdir/env" "$cdir/cluster"
  {
    for n in $(seq 1 $cluster_nodes); do
      echo "PORT$n=$(pick_port)"; echo "PEER$n=$(pick_port)"; echo "IST$n=$(pick_port)"; echo "SST$n=$(pick_port)"
    done
    echo "GROUP=$(cat /proc/sys/kernel/random/uuid)"
  } >"$cdir/ports"
  echo "$kind" >"$cdir/cluster"
  for n in $(seq 1 $cluster_nodes); do
    dir=$cdir/node$n
    mkdir -p "$dir"
    node_options "$kind" "$n" "$cdir" >"$dir/options"
    if [ "$kind" = galera ]; then
      rm -rf "$dir/data" "$dir/tmp" "$dir/mariadb.sock" "$dir/error.log"
      mkdir -p "$dir/data" "$dir/tmp"
      [ "$(id -u)" = 0 ] && chown -R mysql:mysql "$dir"
      local as=()
      [ "$(id -u)" = 0 ] && as=(--user=mysql)
      "$(find_bin mariadb-install-db mysql_install_db)" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal "${as[@]}" --skip-test-db >"$dir/install.log" 2>&1 \
        || { cat "$dir/install.log" >&2; exit 1; }
    else
      flavour=mysql
      mysql_paths
      new_mysql_datadir
    fi
  done
  for n in $(seq 1 $cluster_nodes); do
    local how=join
    [ "$n" = 1 ] && how=new
    if [ "$kind" = group-replication ]; then
      # Each member its own logins, outside the group's history; the first
      # start only makes them, the member joins at its start below.
      dir=$cdir/node$n
      mysql_paths
      local port; port=$(. "$cdir/ports"; v="PORT$n"; echo "${!v}")
      local opts=(); mapfile -t opts <"$dir/options"
      launch "$port" "${opts[@]}" ${SANDBOX_SERVER_OPTIONS:-} \
        || { echo "sandbox: member $n did not start:" >&2; tail -n 30 "$dir/error.log" >&2; exit 1; }
      { echo "SET SQL_LOG_BIN = 0;"; setup_sql; cat <<SQL
CREATE USER 'recovery'@'127.0.0.1' IDENTIFIED BY 'recovery-pw';
GRANT REPLICATION SLAVE, CONNECTION_ADMIN, BACKUP_ADMIN, GROUP_REPLICATION_STREAM ON *.* TO 'recovery'@'127.0.0.1';
SET SQL_LOG_BIN = 1;
CHANGE REPLICATION SOURCE TO SOURCE_USER='recovery', SOURCE_PASSWORD='recovery-pw' FOR CHANNEL 'group_replication_recovery';
SQL
      } | client "$dir"
      local boot=""
      [ "$how" = new ] && boot="SET GLOBAL group_replication_bootstrap_group = ON;"
      client "$dir" -e "$boot START GROUP_REPLICATION; SET GLOBAL group_replication_bootstrap_group = OFF;" \
        || { tail -n 30 "$dir/error.log" >&2; exit 1; }
      wait_member "$kind" || { echo "sandbox: member $n did not join:" >&2; tail -n 30 "$dir/error.log" >&2; exit 1; }
    else
      start_node "$kind" "$n" "$cdir" "$how" || exit 1
      # The logins, made on the first node, reach the others with their
      # state transfer.
      [ "$n" = 1 ] && setup_sql | client "$dir"
    fi
    write_node_env "$kind" "$n" "$cdir"
  done
  {
    cat "$cdir/node1/env"
    echo "SANDBOX_NODES=$cluster_nodes"
    for n in $(seq 1 $cluster_nodes); do echo "SANDBOX_NODE${n}_PORT=$(env_of "$cdir/node$n" SANDBOX_PORT)"; done
  } | grep -v '^SANDBOX_NODE=' >"$cdir/env"
  echo "sandbox $kind cluster of $cluster_nodes nodes on 127.0.0.1:$(for n in $(seq 1 $cluster_nodes); do printf '%s ' "$(env_of "$cdir/node$n" SANDBOX_PORT)"; done)"
}

# The cluster in $1, or nothing: no cluster was started there.
cluster_kind() { cat "$1/cluster" 2>/dev/null || true; }

# Stops node $2 of the cluster in $1, or every node (the last first).
cluster_stop() {
  local cdir=$1 only=${2:-} n
  [ -n "$(cluster_kind "$cdir")" ] || return 0
  # All at once: a member leaving a group waits for the group's answer.
  for n in $(seq $cluster_nodes -1 1); do
    [ -z "$only" ] || [ "$only" = "$n" ] || continue
    (dir=$cdir/node$n; stop) &
  done
  wait
  dir=$cdir
}

cluster_kill() {
  local cdir=$1 n=$2 pid
  [ -n "$n" ] && [ -f "$cdir/node$n/mariadb.pid" ] || { echo "sandbox: no node $n runs in $cdir" >&2; exit 1; }
  pid=$(cat "$cdir/node$n/mariadb.pid")
  kill -9 "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do alive "$pid" || break; sleep 0.1; done
  rm -f "$cdir/node$n/mariadb.pid"
}

# Until the members still running no longer count member $2 of the group
# in $1 (a killed member stays in their view until they expel it, a few
# seconds): joining again before that waits in vain for a view. At most 90 s;
# the join then says what went wrong.
wait_expelled() {
  local cdir=$1 n=$2 m port seen
  port=$(. "$cdir/ports"; v="PORT$n"; echo "${!v}")
  for _ in $(seq 1 180); do
    seen=0
    for m in $(seq 1 $cluster_nodes); do
      [ "$m" = "$n" ] && continue
      [ -f "$cdir/node$m/mariadb.pid" ] && alive "$(cat "$cdir/node$m/mariadb.pid")" || continue
      [ "$(client "$cdir/node$m" -N -B -e "SELECT COUNT(*) FROM performance_schema.replication_group_members
             WHERE MEMBER_PORT = $port" 2>/dev/null || echo 1)" = 0 ] || seen=1
    done
    [ "$seen" = 0 ] && return 0
    sleep 0.5
  done
}

# Starts node $2 (or every node that is down) back into the cluster; a node
# with no other node running starts the cluster anew.
cluster_restart() {
  local cdir=$1 only=${2:-} kind n
  kind=$(cluster_kind "$cdir")
  for n in $(seq 1 $cluster_nodes); do
    [ -z "$only" ] || [ "$only" = "$n" ] || continue
    [ -f "$cdir/node$n/mariadb.pid" ] && alive "$(cat "$cdir/node$n/mariadb.pid")" && continue
    local how=join
    other_alive "$cdir" "$n" || how=new
    [ "$kind" = group-replication ] && [ "$how" = join ] && wait_expelled "$cdir" "$n"
    start_node "$kind" "$n" "$cdir" "$how" || exit 1
    echo "sandbox $kind node $n restarted on 127.0.0.1:$(env_of "$cdir/node$n" SANDBOX_PORT)"
  done
}

# Removes the datadir of the stopped server whose folder is $1; its error
# log stays there as a plain file, for a test that failed.
remove_data() {
  local d=$1 at
  if [ -L "$d/srv" ]; then
    at=$(readlink "$d/srv")
    [ -f "$at/error.log" ] && cp "$at/error.log" "$d/error.log.kept"
    rm -rf --one-file-system "$at"
    rm -f "$d/srv" "$d/error.log" "$d/mariadb.sock"
    [ -f "$d/error.log.kept" ] && mv "$d/error.log.kept" "$d/error.log"
  fi
  rm -rf --one-file-system "$d/data" "$d/tmp"
}

# Stops the server or cluster in $dir, then frees its disk: a suite that
# starts servers by the hundred must not leave their datadirs behind.
destroy() {
  local n
  if [ -n "$(cluster_kind "$dir")" ]; then
    cluster_stop "$dir"
    for n in $(seq 1 $cluster_nodes); do [ -d "$dir/node$n" ] && remove_data "$dir/node$n"; done
  else
    stop
    [ -d "$dir" ] && remove_data "$dir"
  fi
  return 0
}

case "$cmd" in
  start) start "$@" ;;
  replica) replica "$@" ;;
  source) source_of "$@" ;;
  --galera|galera) cluster_start galera ;;
  --group-replication|group-replication) cluster_start group-replication ;;
  stop) if [ -n "$(cluster_kind "$dir")" ]; then cluster_stop "$dir" "${3:-}"; else stop; fi ;;
  destroy) destroy ;;
  kill) [ -n "$(cluster_kind "$dir")" ] || { echo "sandbox: no cluster in $dir" >&2; exit 1; }
        cluster_kill "$dir" "${3:-}" ;;
  restart) if [ -n "$(cluster_kind "$dir")" ]; then cluster_restart "$dir" "${3:-}"; else restart; fi ;;
  sql) shift 2
       # A cluster's statements go to its first node.
       [ -n "$(cluster_kind "$dir")" ] && dir=$dir/node1
       init=()
       [ "$(. "$dir/env" && echo "$SANDBOX_VERSION")" = mysql ] \
         && init=(--init-command="SET SESSION cte_max_recursion_depth = 100000000")
       exec "$(find_bin mariadb mysql)" --no-defaults -uroot --socket="$dir/mariadb.sock" \
         --default-character-set=utf8mb4 "${init[@]}" "$@" ;;
  portable)
       if [ "$(. "$dir/env" && echo "$SANDBOX_VERSION")" = mysql ]; then
         sed -E 's/\bseq_([0-9]+)_to_([0-9]+)\b/(WITH RECURSIVE s(seq) AS (SELECT CAST(\1 AS UNSIGNED) UNION ALL SELECT seq + 1 FROM s WHERE seq < \2) SELECT seq FROM s) AS seq_\1_to_\2/g'
       else
         cat
       fi ;;
  *) echo "$usage" >&2; exit 64 ;;
esac
