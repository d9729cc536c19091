#!/usr/bin/env bash
# How far ahead of a chunked file's written end its writes land: the bytes
# NTFS would zero-fill first (for each write, how far it starts past the
# highest end written before it). A fresh install of a large pack in
# content-defined chunks (tests/e2e/make-pack) by the engine alone, natively
# (update_engine_driver), from nginx over HTTPS on loopback; the pack's
# writes are traced (strace) and summed per file.
#
#   bench/e2e/write_order_bench.sh NATIVE_QUORVEX_RELEASE MB LABEL=DRIVER...
#
# One line per driver: wall and CPU seconds, peak MB, the pack's writes, the
# gap bytes and how many writes left one. Give two drivers (two builds) to
# compare them on the same release. Disk: about 3 x MB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/bench/e2e/bench_lib.sh"
tool=$1
mb=$2
shift 2
[[ -x $tool && $# -gt 0 ]] || { echo "usage: $0 NATIVE_QUORVEX_RELEASE MB LABEL=DRIVER..."; exit 2; }
command -v strace >/dev/null || { echo "needs strace"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-order.XXXXXX")
chmod 755 "$tmp"
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n ${KEEP:-} ]] && cp "$tmp/trace" "$KEEP"; rm -rf "$tmp"
}
trap cleanup EXIT

echo "making a $mb MiB pack ..." >&2
mkdir -p "$tmp/game/data"
head -c 300000 /dev/urandom >"$tmp/game/Quorvex.exe"
python3 "$here/tests/e2e/make-pack" --out "$tmp/game/data/game.pck" --mb "$mb" --max-kb 4096 --seed 1
pubkey=$("$tool" keygen --out "$tmp/key" | grep -oE '[0-9a-f]{64}' | head -n1)
mkdir -p "$tmp/site"
start_release_server "$tmp/site"
"$tool" publish --key "$tmp/key" --from "$tmp/game" --site "$tmp/site" --version 1.0.0 --base-url "$base_url" \
  --level 3 >&2
kill -USR1 "$server_pid"
sleep 0.5
export QX_UPDATE_SERVICE=$base_url QX_UPDATE_KEY=$pubkey QX_UPDATE_CA_FILE=$ca_file

printf '%-12s %8s %8s %8s %8s %10s %8s\n' label seconds cpu_s peak_MB writes gap_MB gapped
for pair in "$@"; do
  label=${pair%%=*}
  driver=${pair#*=}
  rm -rf "$tmp/install"
  line=$("$here/bench/e2e/run-measured" "$label" -- \
    strace -f -qq -y -s 0 -e trace=pwrite64 -o "$tmp/trace" "$driver" "$tmp/install")
  # pwrite64(FD</path>, ""..., COUNT, OFFSET) for the pack's ".part", in the
  # order the calls began (a call other threads interleave is "<unfinished").
  gap=$(grep -F 'game.pck.part>' "$tmp/trace" | sed -nE 's/.*, ([0-9]+), ([0-9]+)(\) = | *<unfinished).*/\2 \1/p' |
    awk '{ if ($1 > high) { gap += $1 - high; gapped++ } if ($1 + $2 > high) high = $1 + $2; n++ }
         END { printf "%d %.1f %d", n, gap / 1e6, gapped }')
  read -r writes gap_mb gapped <<<"$gap"
  IFS=$'\t' read -r _ wall cpu peak _ rc <<<"$line"
  [[ $rc == 0 ]] || echo "$label: the install failed" >&2
  printf '%-12s %8s %8s %8s %8s %10s %8s\n' "$label" "$wall" "$cpu" "$peak" "$writes" "$gap_mb" "$gapped"
done
