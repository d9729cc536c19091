#!/usr/bin/env bash
# Starts the real exe under Wine: a silent install against a service that
# does not answer ends at once with exit code 1 and a message on stderr.
set -uo pipefail
build=$1
exe=$2
run="$QX_SOURCE_DIR/scripts/wine-run"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A port that nobody listens on.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
QX_UPDATE_SERVICE="http://127.0.0.1:$port" "$run" "$build" "$exe" --silent --dir 'C:\qx-smoke' \
  >"$tmp/out" 2>"$tmp/err"
rc=$?
echo "exit $rc; stdout: $(cat "$tmp/out"); stderr: $(cat "$tmp/err")"
[[ $rc -eq 1 ]] || fail "silent run against a dead service exited $rc, expected 1"
[[ -s "$tmp/err" ]] || fail "silent failure printed nothing on stderr"
[[ ! -s "$tmp/out" ]] || fail "silent failure printed on stdout"
echo "ok"
