#!/usr/bin/env bash
# Install throughput on a many-file release (3,200 files, ~0.9 GB, 512 B to
# 48 MB, text, structured, noise and sparse data, ~260 MB of zstd level-6
# blobs; bench/e2e/make-many-files), served by nginx over HTTPS on loopback.
# Side by side in one run:
#   - the generic pipeline, natively: curl (32 parallel keep-alive transfers),
#     zstd -d, sha256sum -c, then every file moved (or, for repeated content,
#     copied) into place;
#   - quorvex-setup.exe --silent under Wine: fresh folder, a re-run with
#     nothing changed, and a repair;
#   - the engine alone, natively (update_engine_driver: query, stage_release,
#     apply over the real HTTP client): fresh, re-run, repair.
# Each line gives wall seconds, CPU seconds (user + system, Wine's server
# included), the largest process's peak memory and context switches; then
# the medians and the ratios to the pipeline.
#
#   bench/e2e/many_files_bench.sh WINDOWS_BUILD NATIVE_RELEASE_BUILD [--runs N] [--work DIR] [--no-setup]
#
# --work keeps the generated game and its published site between calls (they
# take about a minute to make). NATIVE_RELEASE_BUILD needs quorvex-release and
# update_engine_driver (native-release preset).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/bench/e2e/bench_lib.sh"
[[ $# -ge 2 ]] || { echo "usage: $0 WINDOWS_BUILD NATIVE_RELEASE_BUILD [--runs N] [--work DIR] [--no-setup]"; exit 2; }
winbuild=$(cd "$1" && pwd)
natbuild=$(cd "$2" && pwd)
shift 2
runs=1 work= with_setup=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --no-setup) with_setup=; shift ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
tool="$natbuild/tools/release/quorvex-release"
driver="$natbuild/bench/update/update_engine_driver"
setup_exe="$winbuild/setup/quorvex-setup.exe"
measure="$here/bench/e2e/run-measured"
run="$here/scripts/wine-run"
[[ -x $tool && -x $driver ]] || { echo "build quorvex-release and update_engine_driver in $natbuild"; exit 2; }
[[ -z $with_setup || -f $setup_exe ]] || { echo "no $setup_exe"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-many.XXXXXX")
chmod 755 "$tmp"
[[ -n $work ]] || work="$tmp/work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
chmod 755 "$work"
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp" "$winbuild/wineprefix/drive_c/qx-many"
}
trap cleanup EXIT

if [[ ! -f $work/site/updates/windows/stable.json ]]; then
  echo "making the many-file release in $work ..." >&2
  rm -rf "$work/game" "$work/site"
  python3 "$here/bench/e2e/make-many-files" --out "$work/game" >&2
  "$tool" keygen --out "$work/key" | grep -oE '[0-9a-f]{64}' | head -n1 >"$work/key.pub"
  mkdir -p "$work/site"
  "$tool" publish --key "$work/key" --from "$work/game" --site "$work/site" --version 1.0.0 \
    --base-url https://127.0.0.1:1 --level 6 >&2
fi
pubkey=$(cat "$work/key.pub")
site="$tmp/site"
cp -r "$work/site" "$site"  # the answer's base is rewritten for this server's port
chmod -R a+rX "$work" "$site"

start_release_server "$site"
sed -i "s|\"base\": \"[^\"]*\"|\"base\": \"$base_url\"|" "$site/updates/windows/stable.json"
kill -USR1 "$server_pid"
sleep 0.5
files=$(find "$work/game" -type f | wc -l)
bytes=$(du -sb "$work/game" | cut -f1)
zbytes=$(du -sb "$site/blobs" | cut -f1)

# The pipeline's inputs: one line per file, "sha256 path".
manifest=$(find "$site/releases" -name manifest.toml | head -n1)
awk -F' = ' '/^path = /{gsub(/"/,"",$2); p=$2} /^sha256 = /{gsub(/"/,"",$2); print $2, p}' "$manifest" >"$tmp/list"
sort -u -k1,1 "$tmp/list" | awk -v b="$base_url" '{print "url = \"" b "/blobs/" $1 "\"\noutput = \"dl/" $1 ".zst\""}' \
  >"$tmp/curl.cfg"
awk '{print $1 "  dl/" $1}' "$tmp/list" | sort -u >"$tmp/sums"
cat >"$tmp/pipeline.sh" <<EOF
set -e
cd "\$1"
rm -rf dl out
mkdir -p dl out
curl -s --no-progress-meter --parallel --parallel-max 32 --cacert "$ca_file" -K "$tmp/curl.cfg"
ls dl | sed 's|^|dl/|' | xargs -P 2 -n 256 zstd -d -q --rm
sha256sum -c --quiet "$tmp/sums"
# Into place: each folder made once, a move per content, a copy for repeats.
python3 -c '
import os, shutil, sys
seen = {}
for line in open(sys.argv[1]):
    sha, path = line.rstrip("\n").split(" ", 1)
    dst = os.path.join("out", path)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    if sha in seen:
        shutil.copyfile(seen[sha], dst)
    else:
        os.replace(os.path.join("dl", sha), dst)
        seen[sha] = dst
' "$tmp/list"
EOF

started_wine=
if [[ -n $with_setup ]]; then
  "$run" "$winbuild" --start 2>/dev/null && started_wine=1
fi
export QX_UPDATE_SERVICE=$base_url QX_UPDATE_KEY=$pubkey
prefix="$winbuild/wineprefix"
setup() { # label, extra args...
  local label=$1
  shift
  QX_UPDATE_CA_FILE="Z:${ca_file//\//\\}" "$measure" "$label" --wineprefix "$prefix" -- "$run" "$winbuild" \
    "$setup_exe" --silent --no-desktop --no-start-menu --dir 'C:\qx-many\A' "$@"
}
engine() { # label, extra args...
  local label=$1
  shift
  QX_UPDATE_CA_FILE="$ca_file" "$measure" "$label" -- "$driver" "$tmp/engine" "$@"
}

printf 'label\tseconds\tcpu_s\tpeak_MB\tswitches\texit\n' >"$tmp/results"
for r in $(seq "$runs"); do
  echo "run $r of $runs ..." >&2
  sync
  "$measure" "pipeline" -- bash "$tmp/pipeline.sh" "$tmp" >>"$tmp/results"
  rm -rf "$tmp/dl" "$tmp/out"
  if [[ -n $with_setup ]]; then
    rm -rf "$prefix/drive_c/qx-many"
    sync
    setup "setup --silent, fresh (Wine)" >>"$tmp/results"
    setup "setup --silent, nothing changed (Wine)" >>"$tmp/results"
    setup "setup --silent --repair (Wine)" --repair >>"$tmp/results"
    rm -rf "$prefix/drive_c/qx-many"
  fi
  rm -rf "$tmp/engine"
  sync
  engine "engine, fresh" >>"$tmp/results"
  engine "engine, nothing changed" >>"$tmp/results"
  engine "engine, repair" --repair >>"$tmp/results"
  rm -rf "$tmp/engine"
done

echo
echo "release: $files files, $((bytes / 1000000)) MB installed, $((zbytes / 1000000)) MB of blobs (zstd -6);" \
  "$runs run(s); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F'\t' '{printf "%-42s %8s %8s %8s %9s %5s\n", $1, $2, $3, $4, $5, $6}' "$tmp/results"
python3 - "$tmp/results" <<'PY'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])][1:]
by = {}
for r in rows:
    by.setdefault(r[0], []).append(r)
med = {k: statistics.median(float(r[1]) for r in v) for k, v in by.items()}
print("\nmedian wall seconds, and the ratio to the pipeline:")
p = med.get("pipeline")
for k, v in med.items():
    print("  %-42s %7.2f  %5.2fx" % (k, v, v / p if p else 0))
PY
[[ -z $started_wine ]] || "$run" "$winbuild" --stop
