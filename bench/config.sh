# shellcheck shell=bash
# Sourced by the benchmark scripts: the db_config.yml of a whole run on the
# private server of the sourced sandbox env.
#
#   write_run_config FILE DATABASE... -- ARCHIVE-KEY: VALUE...
#
# writes FILE with the `prod` section logging in to the sandbox (with the
# server's public key where it has one), the databases in order, and the
# given lines in its `archive:` mapping.
write_run_config() {
  local file=$1; shift
  {
    printf 'env: prod\nprod:\n  host: "%s"\n  port: %s\n  name: "%s"\n  password: "%s"\n' \
      "$SANDBOX_HOST" "$SANDBOX_PORT" "$SANDBOX_USER" "$SANDBOX_PASSWORD"
    [ -n "${SANDBOX_PUBLIC_KEY:-}" ] && printf '  server_public_key: "%s"\n' "$SANDBOX_PUBLIC_KEY"
    printf '  dbs:\n'
    while [ "$1" != -- ]; do printf '    - %s\n' "$1"; shift; done
    shift
    printf '  archive:\n'
    for line in "$@"; do printf '    %s\n' "$line"; done
  } >"$file"
}
