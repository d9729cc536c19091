#!/usr/bin/env bash
# serve-release as a studio's host would behave: the update query routed to
# the answer file, "no release" for anything unpublished, bad queries
# refused, cache headers a CDN can follow, the snippet itself not served,
# and a clean stop (no nginx left, temp folder gone), also when started with
# SIGHUP ignored.
#   serve_release_test.sh QUORVEX_RELEASE_EXE
set -euo pipefail
exe=$1
src=${QX_SOURCE_DIR:?}
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/game/data" "$work/site"
printf 'hello\n' > "$work/game/data/a.txt"
printf 'game\n' > "$work/game/Quorvex.exe"
"$exe" keygen --out "$work/key" > "$work/public"

# Started with SIGUSR1 ignored, it refuses at once and says why.
set +e
(trap '' USR1; exec "$src/scripts/serve-release" "$work/site") > /dev/null 2> "$work/refused"
rc=$?
set -e
[[ $rc -ne 0 ]] && grep -q 'SIGUSR1 is ignored' "$work/refused" || fail "started with SIGUSR1 ignored: $rc $(cat "$work/refused")"

# The rest runs with SIGHUP ignored, as nohup, CI runners and detached shells
# start it; the restart after the publish must still happen.
(trap '' HUP; exec "$src/scripts/serve-release" "$work/site") > "$work/served" &
server_pid=$!
for _ in $(seq 100); do grep -q '^pid=' "$work/served" 2>/dev/null && break; sleep 0.1; done
grep -q '^pid=' "$work/served" || fail "serve-release printed no pid"
base=$(sed -n 's/^base_url=//p' "$work/served")
http=$(sed -n 's/^http_url=//p' "$work/served")
ca=$(sed -n 's/^ca_file=//p' "$work/served")
state=$(dirname "$ca")
[[ $base == https://127.0.0.1:* && $http == http://127.0.0.1:* ]] || fail "urls: $base $http"
[[ $(sed -n 's/^pid=//p' "$work/served") == "$server_pid" ]] || fail "pid is not the script's"

"$exe" publish --key "$work/key" --from "$work/game" --site "$work/site" --version 1.0.0 \
  --base-url "$base" --level 1 > /dev/null
kill -USR1 "$server_pid"
query="$base/v1/updates?target=windows&channel=stable&version=0.0.0&compat=0"
for _ in $(seq 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$ca" "$query" || true)
  [[ $code == 200 ]] && break
  sleep 0.1
done
[[ $code == 200 ]] || fail "query answered $code after the reload"

# The answer, with a short cache life.
headers=$(curl -s -D - -o "$work/answer" --cacert "$ca" "$query")
grep -q '"version": "1.0.0"' "$work/answer" || fail "answer: $(cat "$work/answer")"
grep -qi '^Cache-Control: public, max-age=60' <<<"$headers" || fail "answer headers: $headers"
grep -qi '^Content-Type: application/json' <<<"$headers" || fail "answer type: $headers"

# Nothing published for this target: a plain "no release".
body=$(curl -s --cacert "$ca" "$base/v1/updates?target=linux&channel=stable")
[[ $(tr -d ' \n' <<<"$body") == '{"update":false}' ]] || fail "unpublished target: $body"

# Queries that could leave the answers folder are refused.
for bad in 'target=..&channel=stable' 'target=windows&channel=..%2Fx' 'channel=stable'; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "$http/v1/updates?$bad")
  [[ $code == 400 ]] || fail "query $bad answered $code"
done

# Blobs and versioned manifests are immutable; plain HTTP serves them too.
blob=$(ls "$work/site/blobs" | head -n1)
for path in "blobs/$blob" releases/windows/1.0.0/manifest.toml; do
  headers=$(curl -s -D - -o /dev/null "$http/$path")
  grep -q ' 200 ' <<<"$headers" || fail "$path: $headers"
  grep -qi '^Cache-Control: public, max-age=31536000, immutable' <<<"$headers" || fail "$path headers: $headers"
done
code=$(curl -s -o /dev/null -w '%{http_code}' "$http/nginx-site.conf")
[[ $code == 404 ]] || fail "the snippet is served ($code)"

# Connection ids in the log.
grep -Eq '^[0-9]+ [0-9]+ GET /blobs/[0-9a-f]{64} 200 [0-9]+$' "$state/access.log" || fail "log: $(cat "$state/access.log")"

# A clean stop.
nginx_master=$(cat "$state/nginx.pid")
kill "$server_pid"
wait "$server_pid" || true
server_pid=
sleep 0.2
kill -0 "$nginx_master" 2>/dev/null && fail "nginx still runs"
[[ ! -e $state ]] || fail "temporary folder left behind"
echo "serve-release: ok"
