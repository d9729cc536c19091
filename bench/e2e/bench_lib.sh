# Shared by the end-to-end benchmarks; sourced after `here` and `tmp` are set.

# start_release_server SITE: serves SITE over HTTPS on loopback with
# scripts/serve-release (a throw-away CA) and sets server_pid, base_url,
# ca_file and access_log.
start_release_server() {
  "$here/scripts/serve-release" "$1" >"$tmp/serve.out" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^pid=' "$tmp/serve.out" 2>/dev/null && break; sleep 0.1; done
  base_url=$(sed -n 's/^base_url=//p' "$tmp/serve.out")
  ca_file=$(sed -n 's/^ca_file=//p' "$tmp/serve.out")
  access_log=$(sed -n 's/^access_log=//p' "$tmp/serve.out")
}
