#!/usr/bin/env bash
# The game's updater on a large game, under Wine from nginx over HTTPS on
# loopback: a game of MiB (tools/sample-game/make-game; the sleeper stands in
# for Quorvex.exe) is installed as 1.0.0; 1.0.1 rewrites 1 % of its bytes
# (whole texture files). While the "game" runs and holds a data file open,
# --stage downloads the update; then --apply --wait-pid waits for it, and the
# figure that matters is the time from the game's exit to its relaunch.
#
#   bench/e2e/updater_bench.sh WINDOWS_BUILD_DIR NATIVE_QUORVEX_RELEASE [MiB]
#
# MiB defaults to 1024. Needs a Windows build with quorvex-setup.exe and
# ops_sleeper.exe. Disk: about 4 x MiB.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
source "$here/bench/e2e/bench_lib.sh"
build=$(cd "$1" && pwd)
tool=$2
mib=${3:-1024}
run="$here/scripts/wine-run"
setup_exe="$build/setup/quorvex-setup.exe"
sleeper="$build/tests/operations/ops_sleeper.exe"
[[ -x $tool && -f $setup_exe && -f $sleeper ]] ||
  { echo "usage: $0 WINDOWS_BUILD_DIR NATIVE_QUORVEX_RELEASE [MiB] (with ops_sleeper.exe built)"; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-updater-bench.XXXXXX")
chmod 755 "$tmp"
# A Wine prefix of its own, so the test suites' prefix and its server are left alone.
wine_dir="$build/updater-bench"
mkdir -p "$wine_dir"
dir='C:\qx-updater-bench'
linux="$wine_dir/wineprefix/drive_c/qx-updater-bench"
server_pid=
started_wine=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -z $started_wine ]] || "$run" "$wine_dir" --stop
  rm -rf "$tmp" "$linux"
}
trap cleanup EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

echo "making a $mib MiB game ..." >&2
python3 "$here/tools/sample-game/make-game" --out "$tmp/game" --mb "$(awk -v m="$mib" 'BEGIN {print m * 1.048576}')" \
  --exe "$sleeper" --seed 1 >/dev/null

pubkey=$("$tool" keygen --out "$tmp/key" | grep -oE '[0-9a-f]{64}' | head -n1)
mkdir -p "$tmp/site"
start_release_server "$tmp/site"
publish() { # <version>
  echo "publishing $1 ..." >&2
  "$tool" publish --key "$tmp/key" --from "$tmp/game" --site "$tmp/site" --version "$1" --base-url "$base_url" \
    --level 3 >"$tmp/publish.out"
  kill -USR1 "$server_pid"
  sleep 0.5
}
publish 1.0.0
"$run" "$wine_dir" --start 2>/dev/null && started_wine=1
export QX_UPDATE_SERVICE=$base_url QX_UPDATE_KEY=$pubkey QX_UPDATE_CA_FILE="Z:${ca_file//\//\\}"
rm -rf "$linux"
echo "installing 1.0.0 ..." >&2
t=$(now)
"$run" "$wine_dir" "$setup_exe" --silent --no-desktop --no-start-menu --dir "$dir" >/dev/null
install_s=$(since "$t")

# 1.0.1: whole texture files rewritten until 1 % of the game's bytes changed.
total=$(du -sb "$tmp/game" | cut -f1)
changed=0
for f in "$tmp/game"/data/textures/*.bin; do
  ((changed * 100 >= total)) && break
  size=$(stat -c %s "$f")
  head -c "$size" /dev/urandom >"$f"
  changed=$((changed + size))
done
printf '1.0.1\n' >"$tmp/game/version.txt"
publish 1.0.1
updater() { "$run" "$wine_dir" "$dir\\uninstall.exe" "$@"; }

rm -f "$linux/game-pid.txt" "$linux/stop-now"
"$run" "$wine_dir" "$dir\\Quorvex.exe" --note --hold 'data\config\part_000.txt' >/dev/null 2>&1 &
game_job=$!
for _ in $(seq 300); do grep -q '^held=' "$linux/game-pid.txt" 2>/dev/null && break; sleep 0.1; done
game_pid=$(sed -n 's/^pid=//p' "$linux/game-pid.txt")

t=$(now)
updater --check --dir relative >/dev/null 2>&1 || true  # refused before any work: the process's own start
start_s=$(since "$t")
mark=$(wc -l <"$access_log")
# Three checks: the first also pays for what the system caches afterwards.
check_s=
for _ in 1 2 3; do
  t=$(now)
  check_line=$(updater --check || true)
  check_s+="$(since "$t") "
done
t=$(now)
updater --stage >/dev/null
stage_s=$(since "$t")
fetched=$(tail -n +$((mark + 1)) "$access_log" | awk '$4 ~ /^\/blobs\// {s += $6} END {printf "%.0f\n", s}')

updater --apply --wait-pid "$game_pid" --relaunch --note --again >"$tmp/apply.out" 2>&1 &
apply_job=$!
sleep 1
rm -f "$linux/game-pid.txt"
t=$(now)
touch "$linux/stop-now"
wait "$game_job" || true
exited_s=$(since "$t")
for _ in $(seq 6000); do grep -q '^held=' "$linux/game-pid.txt" 2>/dev/null && break; sleep 0.01; done
relaunch_s=$(since "$t")
wait "$apply_job" || true
grep -q 'args=--note|--again' "$linux/game-pid.txt" || { echo "the game was not started again: $(cat "$tmp/apply.out")"; exit 1; }
[[ $(cat "$linux/version.txt") == 1.0.1 ]] || { echo "1.0.1 was not placed: $(cat "$tmp/apply.out")"; exit 1; }

echo
echo "game: $mib MiB, $(ls -R "$tmp/game" | wc -l) entries; 1.0.1 rewrote $((changed / 1000000)) MB ($(awk -v c="$changed" -v t="$total" 'BEGIN {printf "%.2f", 100 * c / t}') %)"
echo "fresh install (silent, Wine)        ${install_s} s"
echo "a refused command line (start-up)   ${start_s} s"
echo "--check, three runs                 ${check_s}s: $check_line"
echo "--stage beside the running game     ${stage_s} s, $((fetched / 1000000)) MB of blobs"
echo "stop signal -> game process ended   ${exited_s} s (the sleeper polls every 100 ms; Wine's process end)"
echo "stop signal -> game started again   ${relaunch_s} s  <- exit to relaunch, apply included"
