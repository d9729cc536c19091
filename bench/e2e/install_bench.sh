#!/usr/bin/env bash
# The headline figure: a silent install under Wine of a sample release from
# nginx over HTTPS on loopback, beside the best generic pipeline on the same
# blobs in the same run (curl with 32 parallel keep-alive transfers, zstd -d,
# sha256sum, moving the files into place); then the repair of the intact
# installation with the index deleted (pure hashing) beside sha256sum -c.
#
#   bench/e2e/install_bench.sh WINDOWS_BUILD_DIR NATIVE_QUORVEX_RELEASE [MB]
#
# MB is the sample game's size (default 1000). Needs a Windows build with
# quorvex-setup.exe and a native quorvex-release (native-release preset).
# Prints wall times, the ratio and the installer's peak memory.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/bench/e2e/bench_lib.sh"
build=$(cd "$1" && pwd)
tool=$2
mb=${3:-1000}
run="$here/scripts/wine-run"
setup_exe="$build/setup/quorvex-setup.exe"
[[ -x $tool && -f $setup_exe ]] || { echo "usage: $0 WINDOWS_BUILD_DIR NATIVE_QUORVEX_RELEASE [MB]"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-bench.XXXXXX")
chmod 755 "$tmp"
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp" "$build/wineprefix/drive_c/qx-bench"
}
trap cleanup EXIT

# One line per command: label, wall and CPU seconds, peak MB, context
# switches, exit code (bench/e2e/run-measured).
measure() { # <label> <command...>
  local label=$1
  shift
  "$here/bench/e2e/run-measured" "$label" -- "$@"
}

echo "making a $mb MB sample release ..." >&2
python3 "$here/tools/sample-game/make-game" --out "$tmp/game" --mb "$mb" --seed 11 >/dev/null
pubkey=$("$tool" keygen --out "$tmp/key" | grep -oE '[0-9a-f]{64}' | head -n1)
mkdir -p "$tmp/site"
start_release_server "$tmp/site"
"$tool" publish --key "$tmp/key" --from "$tmp/game" --site "$tmp/site" --version 1.0.0 --base-url "$base_url" \
  --level 3 >/dev/null
kill -USR1 "$server_pid"
sleep 0.5
files=$(find "$tmp/game" -type f | wc -l)
bytes=$(du -sb "$tmp/game" | cut -f1)
zbytes=$(du -sb "$tmp/site/blobs" | cut -f1)

# A wineserver that already runs is used as it is.
started_wine=
"$run" "$build" --start 2>/dev/null && started_wine=1
export QX_UPDATE_SERVICE=$base_url QX_UPDATE_KEY=$pubkey QX_UPDATE_CA_FILE="Z:${ca_file//\//\\}"

# The generic pipeline's inputs: one line per file, "sha256 path".
manifest=$(find "$tmp/site/releases" -name manifest.toml | head -n1)
awk -F' = ' '/^path = /{gsub(/"/,"",$2); p=$2} /^sha256 = /{gsub(/"/,"",$2); print $2, p}' "$manifest" >"$tmp/list"
cat >"$tmp/pipeline.sh" <<EOF
set -e
cd "$tmp"
mkdir -p dl out
sort -u -k1,1 list | awk '{print "url = \\"$base_url/blobs/" \$1 "\\"\noutput = \\"dl/" \$1 ".zst\\""}' >curl.cfg
curl -s --no-progress-meter --parallel --parallel-max 32 --cacert "$ca_file" -K curl.cfg
zstd -d -q --rm dl/*.zst
awk '{print \$1 "  dl/" \$1}' list | sort -u | sha256sum -c --quiet
while read -r sha path; do mkdir -p "out/\$(dirname "\$path")"; cp "dl/\$sha" "out/\$path"; done <list
EOF

printf 'label\tseconds\tcpu_s\tpeak_MB\tswitches\texit\n' >"$tmp/results"
measure "pipeline (curl x32, zstd -d, sha256sum, place)" bash "$tmp/pipeline.sh" >>"$tmp/results"
measure "quorvex-setup --silent (Wine)" "$run" "$build" "$setup_exe" --silent --no-desktop --no-start-menu \
  --dir 'C:\qx-bench\A' >>"$tmp/results"
measure "quorvex-setup --silent --repair, index deleted (Wine)" "$run" "$build" "$setup_exe" --silent \
  --no-desktop --no-start-menu --repair --dir 'C:\qx-bench\A' >>"$tmp/results"
(cd "$build/wineprefix/drive_c/qx-bench/A" && awk '{print $1 "  " $2}' "$tmp/list" >"$tmp/sums")
measure "sha256sum -c over the same files" bash -c "cd '$build/wineprefix/drive_c/qx-bench/A' && sha256sum -c --quiet '$tmp/sums'" >>"$tmp/results"

echo
echo "sample release: $files files, $((bytes / 1000000)) MB installed, $((zbytes / 1000000)) MB of blobs (zstd -3)"
awk -F'\t' '{printf "%-56s %8s %8s %8s %5s\n", $1, $2, $3, $4, $6}' "$tmp/results"
awk -F'\t' 'NR==2{p=$2} NR==3{s=$2} NR==4{r=$2} NR==5{c=$2}
  END {printf "install: setup / pipeline = %.2f    repair: setup / sha256sum -c = %.2f\n", s/p, r/c}' "$tmp/results"
[[ -z $started_wine ]] || "$run" "$build" --stop
