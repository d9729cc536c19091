#!/usr/bin/env bash
# The real sample game keeps itself current, on a display of its own (Xvfb):
# started at 1.0.0 while 1.0.1 is published, it checks, stages in the
# background (only the changed blob travels), and when it quits it hands
# over to --apply --wait-pid --relaunch; the game comes back as 1.0.1 with
# its arguments, and its next check finds nothing newer.
#   sample_game_update_gui_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SAMPLE_GAME_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4  # the sample game stands where the sleeper does
mkdir -p "$build"
build=$(cd "$build" && pwd)
source "$(dirname "$0")/e2e_lib.sh"
start_gui 161 189  # apart from the other display tests
dir='C:\qx-sample-game'
linux=$(cdrive "$dir")
rm -rf "$linux"

make_key
start_server
make_game "$tmp/game" 2 3
publish "$tmp/game" 1.0.0
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "install 1.0.0: exit $rc: $out $err"
echo "1.0.1" >"$tmp/game/version.txt"
publish "$tmp/game" 1.0.1
new_blob=$(sha_of "$tmp/game/version.txt")

mark_log
# The game quits by itself after 12 s; the update must be staged by then.
"$run" "$build" "$dir\\Quorvex.exe" --close-after 12000 >/dev/null 2>&1 &
app_pid=$!
wait "$app_pid"
app_pid=
for _ in $(seq 150); do [[ $(cat "$linux/version.txt") == 1.0.1 ]] && break; sleep 0.2; done
[[ $(cat "$linux/version.txt") == 1.0.1 ]] || fail "the game did not update itself: version $(cat "$linux/version.txt")"
[[ $(blobs_fetched) == "$new_blob" ]] || fail "fetched [$(blobs_fetched | tr '\n' ' ')], want only version.txt's blob"
# Started again (with --close-after, so it ends by itself), and current now.
found=
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Quorvex$' >/dev/null 2>&1 && found=1 && break
  sleep 0.2
done
[[ -n $found ]] || fail "the game was not started again"
mark_log
sleep 6
(($(blobs_fetched | wc -l) == 0)) || fail "the updated game downloaded again"
echo PASS
