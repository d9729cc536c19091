#!/usr/bin/env bash
# A large pack in content-defined chunks, installed by the real setup program
# under Wine from nginx over HTTPS on loopback (tests/e2e/make-pack: a
# header, resources of 4 KB to 4 MB of mixed compressibility, a directory
# at the end):
#   1. a fresh install: wall time, peak memory, bytes fetched;
#   2. version 2 changes 1 % of the resources, inserts new ones in the middle
#      and drops the last few: the update's wall time beside the fresh
#      install's (goal: at most a quarter), its peak memory and bytes fetched;
#   3. with KILL=1, version 3 (all new bytes) killed a quarter into the pack,
#      then run again: what the second run fetches.
#
#   bench/e2e/chunked_bench.sh WINDOWS_BUILD_DIR NATIVE_QUORVEX_RELEASE [MB]
#
# MB is the pack's size (default 4096: above the 1 GiB of one blob). Needs a
# Windows build with quorvex-setup.exe and a native quorvex-release (the
# native-release preset's is fastest). Disk: about 5 x MB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/bench/e2e/bench_lib.sh"
build=$(cd "$1" && pwd)
tool=$2
mb=${3:-4096}
run="$here/scripts/wine-run"
setup_exe="$build/setup/quorvex-setup.exe"
[[ -x $tool && -f $setup_exe ]] || { echo "usage: $0 WINDOWS_BUILD_DIR NATIVE_QUORVEX_RELEASE [MB]"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-chunk-bench.XXXXXX")
chmod 755 "$tmp"
server_pid=
started_wine=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -z $started_wine ]] || "$run" "$build" --stop
  rm -rf "$tmp" "$build/wineprefix/drive_c/qx-chunk-bench"
}
trap cleanup EXIT

# One line per command: label, wall and CPU seconds, peak MB, context
# switches, exit code (bench/e2e/run-measured).
measure() { # <label> <command...>
  local label=$1
  shift
  "$here/bench/e2e/run-measured" "$label" -- "$@"
}

pack=data/game.pck
make_pack() { python3 "$here/tests/e2e/make-pack" --out "$tmp/game/$pack" --mb "$mb" --max-kb 4096 "$@"; }
echo "making a $mb MiB pack ..." >&2
mkdir -p "$tmp/game/data"
head -c 300000 /dev/urandom >"$tmp/game/Quorvex.exe"
make_pack --seed 1

pubkey=$("$tool" keygen --out "$tmp/key" | grep -oE '[0-9a-f]{64}' | head -n1)
mkdir -p "$tmp/site"
start_release_server "$tmp/site"
publish() { # <version>
  echo "publishing $1 ..." >&2
  "$tool" publish --key "$tmp/key" --from "$tmp/game" --site "$tmp/site" --version "$1" --base-url "$base_url" \
    --level 3 | tee -a "$tmp/publish.out" >&2
  kill -USR1 "$server_pid"
  sleep 0.5
}
publish 1.0.0
zpack=$(du -sb "$tmp/site/blobs" | cut -f1)

"$run" "$build" --start 2>/dev/null && started_wine=1
export QX_UPDATE_SERVICE=$base_url QX_UPDATE_KEY=$pubkey QX_UPDATE_CA_FILE="Z:${ca_file//\//\\}"
dir='C:\qx-chunk-bench\A'
install=("$run" "$build" "$setup_exe" --silent --no-desktop --no-start-menu --dir "$dir")
mark=0
mark_log() { mark=$(wc -l <"$access_log"); }
fetched_bytes() { tail -n +$((mark + 1)) "$access_log" | awk '$4 ~ /^\/blobs\// {s += $6} END {printf "%.0f\n", s}'; }

printf 'label\tseconds\tcpu_s\tpeak_MB\tswitches\texit\n' >"$tmp/results"
mark_log
echo "fresh install ..." >&2
measure "fresh install, $mb MiB pack (Wine)" "${install[@]}" >>"$tmp/results"
fresh_bytes=$(fetched_bytes)

make_pack --seed 1 --change 1 --insert 20
publish 2.0.0
mark_log
echo "update ..." >&2
measure "update: 1 % changed, 20 inserted mid-pack (Wine)" "${install[@]}" >>"$tmp/results"
update_bytes=$(fetched_bytes)

if [[ ${KILL:-0} == 1 ]]; then
  make_pack --seed 9
  publish 3.0.0
  new_bytes=$(awk '/new \(/ {print}' "$tmp/publish.out" | tail -n1)
  mark_log
  "${install[@]}" >/dev/null 2>&1 &
  job=$!
  # A quarter of the pack's blobs, then the process is killed.
  while (($(fetched_bytes) < zpack / 4)) && kill -0 "$job" 2>/dev/null; do sleep 0.1; done
  victims=$(pgrep -P "$job" || true)
  for p in $victims; do victims+=" $(pgrep -P "$p" || true)"; done
  kill -KILL $victims 2>/dev/null || true
  wait "$job" 2>/dev/null || true
  killed_bytes=$(fetched_bytes)
  mark_log
  measure "run after a kill a quarter into version 3 (Wine)" "${install[@]}" >>"$tmp/results"
  rerun_bytes=$(fetched_bytes)
fi

echo
echo "pack: $mb MiB, $((zpack / 1000000)) MB of blobs (zstd -3)"
awk -F'\t' '{printf "%-56s %8s %8s %8s %5s\n", $1, $2, $3, $4, $6}' "$tmp/results"
awk -F'\t' 'NR==2{f=$2} NR==3{u=$2} END {printf "update / fresh install wall time = %.3f (goal <= 0.25)\n", u/f}' "$tmp/results"
echo "fetched: fresh $((fresh_bytes / 1000000)) MB, update $((update_bytes / 1000000)) MB ($(awk -v u="$update_bytes" -v z="$zpack" 'BEGIN {printf "%.2f", 100 * u / z}') % of the pack's blobs)"
if [[ ${KILL:-0} == 1 ]]; then
  echo "version 3: $((killed_bytes / 1000000)) MB fetched before the kill, $((rerun_bytes / 1000000)) MB by the run after it"
  echo "  ($new_bytes)"
fi
