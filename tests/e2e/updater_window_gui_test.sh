#!/usr/bin/env bash
# `--apply --window` on a display of its own (Xvfb): the game's updater shows
# its small panel in the wizard's look while it waits for the game (the
# sleeper) to end, places the update, starts the game again and closes the
# panel. The panel's screenshot is kept to look at:
# PREFIX_DIR/updater-window/panel-waiting.png.
#   updater_window_gui_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
build=$(cd "$build" && pwd)
source "$(dirname "$0")/e2e_lib.sh"
py=/usr/bin/python3   # Debian's, with PIL
start_gui 131 159  # apart from the other display tests
dir='C:\qx-updater-window'
linux=$(cdrive "$dir")
rm -rf "$linux"

make_key
start_server
make_game "$tmp/game" 1 3
publish "$tmp/game" 1.0.0
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "install 1.0.0: exit $rc: $out $err"
echo "1.0.1" >"$tmp/game/version.txt"
publish "$tmp/game" 1.0.1

rm -f "$linux/game-pid.txt" "$linux/stop-now"
"$run" "$build" "$dir\\Quorvex.exe" --note >/dev/null 2>&1 &
game_job=$!
for _ in $(seq 150); do grep -q '^held=' "$linux/game-pid.txt" 2>/dev/null && break; sleep 0.1; done
game_pid=$(sed -n 's/^pid=//p' "$linux/game-pid.txt")
[[ -n $game_pid ]] || fail "the game did not start"

"$run" "$build" "$dir\\uninstall.exe" --apply --window --wait-pid "$game_pid" --relaunch --note --after \
  >"$tmp/apply.out" 2>"$tmp/apply.err" &
app_pid=$!
win=
for _ in $(seq 150); do
  win=$(xdotool search --onlyvisible --name "UPDATING QUORVEX" 2>/dev/null | head -1)
  [[ -n $win ]] && break
  sleep 0.2
done
[[ -n $win ]] || fail "no panel: $(cat "$tmp/apply.out" "$tmp/apply.err")"
eval "$(xdotool getwindowgeometry --shell "$win")"
[[ $WIDTH -eq 440 && $HEIGHT -eq 170 ]] || fail "the panel is ${WIDTH}x$HEIGHT, not 440x170"
sleep 1
shots="$build/updater-window"
mkdir -p "$shots"
import -window root "$shots/screen-waiting.png" || fail "screenshot"
"$py" - "$shots/screen-waiting.png" "$X" "$Y" "$shots/panel-waiting.png" <<'PY' || fail "the panel does not look like the wizard's"
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
x, y = int(sys.argv[2]), int(sys.argv[3])
panel = img.crop((x, y, x + 440, y + 170))
panel.save(sys.argv[4])
px = list(panel.getdata())
dark = sum(1 for r, g, b in px if r + g + b < 150) / len(px)
light = sum(1 for r, g, b in px if min(r, g, b) > 200)          # title and wordmark
accent = sum(1 for r, g, b in px if r > 150 and b > 170 and g < 120)  # the moving bar
print("dark share %.2f, light pixels %d, accent pixels %d" % (dark, light, accent))
sys.exit(0 if dark > 0.6 and light > 150 and accent > 20 else 1)
PY
kill -0 "$app_pid" 2>/dev/null || fail "the updater did not wait for the game"

touch "$linux/stop-now"
wait "$game_job"
rm -f "$linux/game-pid.txt"
wait "$app_pid"
rc=$?
app_pid=
[[ $rc -eq 0 && $(cat "$tmp/apply.out") == "Quorvex 1.0.1 was placed in $dir" ]] ||
  fail "apply: exit $rc [$(cat "$tmp/apply.out")] [$(cat "$tmp/apply.err")]"
for _ in $(seq 100); do [[ -s $linux/game-pid.txt ]] && break; sleep 0.1; done
grep -q '^args=--note|--after$' "$linux/game-pid.txt" || fail "the game was not started again"
[[ -z $(xdotool search --onlyvisible --name "UPDATING QUORVEX" 2>/dev/null) ]] || fail "the panel stayed"
[[ $(cat "$linux/version.txt") == 1.0.1 ]] || fail "1.0.1 was not placed"
echo PASS
