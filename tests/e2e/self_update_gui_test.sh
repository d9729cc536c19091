#!/usr/bin/env bash
# The wizard hands over too, in the real program on a display of its own
# (Xvfb, xdotool): setup A, a build that reads whole-file releases only,
# installed 1.0.0; 1.0.1 comes in chunks and carries B. REPAIR in A's window
# fetches B, A's window closes, and B opens on the same repair and finishes
# it: the folder holds 1.0.1 and B as its uninstall.exe, and A ends with
# B's exit code once B's window is closed.
#   self_update_gui_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE OLD_SETUP_EXE
build=$1 new_exe=$2 release_exe=$3 sleeper_exe=$4 old_exe=$5
mkdir -p "$build"
build=$(cd "$build" && pwd)
source "$(dirname "$0")/e2e_lib.sh"
py=/usr/bin/python3   # Debian's, with PIL
make_pack="$(dirname "$0")/make-pack"
new_sha=$(sha_of "$new_exe")

start_gui 161 189  # apart from the other display tests
make_key
start_server
make_game "$tmp/game1" 1 4
publish "$tmp/game1" 1.0.0
dir='C:\qx-self-gui\Game'
L=$(cdrive "$dir")
rm -rf "$(cdrive 'C:\qx-self-gui')"
setup_exe=$old_exe
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "A's install: exit $rc: $out $err"

cp -r "$tmp/game1" "$tmp/game2"
python3 "$make_pack" --out "$tmp/game2/data/game.pck" --mb 3 --seed 4 || fail "make-pack"
publish "$tmp/game2" 1.0.1 --chunk-above 1 --setup "$(winpath "$new_exe")"

win=
windows_named() { xdotool search --onlyvisible --name "Quorvex Setup" 2>/dev/null; }
wait_window() {
  win=
  for _ in $(seq 150); do
    win=$(windows_named | head -1)
    [[ -n $win ]] && break
    sleep 0.2
  done
  [[ -n $win ]] || fail "no wizard window"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  wx=$X wy=$Y
}
at() { echo $((wx + $1)) $((wy + $2)); }
label_bright() { # <x0> <y0> <x1> <y1>
  import -window root "$tmp/shot.png" 2>/dev/null || return 1
  "$py" - "$tmp/shot.png" $(at "$1" "$2") $(at "$3" "$4") <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
sys.exit(0 if max(max(img.getpixel((x, y))) for x in range(x0, x1) for y in range(y0, y1)) > 150 else 1)
PY
}
click_at() { local x y; read -r x y <<<"$(at "$1" "$2")"; xdotool mousemove --sync "$x" "$y" click 1; }

echo "== REPAIR in A's window"
"$run" "$build" "$old_exe" --dir "$dir" >"$tmp/app.out" 2>&1 &
app_pid=$!
wait_window
first=$win
for _ in $(seq 100); do label_bright 175 485 335 505 && break; sleep 0.2; done
label_bright 175 485 335 505 || fail "REPAIR never became enabled"
click_at 256 494

echo "== B finishes the repair in its own window"
for _ in $(seq 300); do
  [[ -f $L/uninstall.exe && $(sha_of "$L/uninstall.exe") == "$new_sha" ]] && break
  sleep 0.2
done
[[ $(sha_of "$L/uninstall.exe") == "$new_sha" ]] || fail "B never became the folder's program"
same_files "$tmp/game2" "$L" || fail "files differ from 1.0.1: $(cat "$tmp/diff")"
grep -q '^version = "1.0.1"' "$L/update/installed.toml" || fail "record is not 1.0.1"
kill -0 "$app_pid" 2>/dev/null || fail "A ended before B did"
wait_window
[[ $win != "$first" ]] || fail "the window is still A's"
[[ $(windows_named | wc -l) -eq 1 ]] || fail "A's window stayed open beside B's"
import -window root "$build/handed-over-done.png" 2>/dev/null
xdotool key Escape
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$app_pid" 2>/dev/null && fail "A did not end after B's window closed"
wait "$app_pid"
rc=$?
app_pid=
[[ $rc -eq 0 ]] || fail "A ended with $rc"
echo "PASS"
