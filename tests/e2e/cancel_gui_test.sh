#!/usr/bin/env bash
# Stopping and not stopping, in the real wizard on a display of its own
# (Xvfb, xdotool). A cancel always wins once confirmed: Escape at the first
# instant of a reinstall, and closing the window right after INSTALL, ask
# first, and STOP ends the operation at once; it does not go on to download
# the release, and what is on disk agrees with the Uninstall entry. What must
# not stop an install does not: a bare Enter or Escape on the clean-install
# question, a double-click on INSTALL (its second click lands on CANCEL), and
# a second window on the same folder, whatever it does. Every blob is
# answered late while $tmp/slow exists, so an operation that ignored a cancel
# would fetch the whole release within seconds.
#   cancel_gui_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
build=$(cd "$build" && pwd)
source "$(dirname "$0")/e2e_lib.sh"
py=/usr/bin/python3   # Debian's, with PIL

start_gui 101 129  # apart from the other display tests

# The release site, served over plain HTTP on loopback by a small server that
# logs every blob request and, while $tmp/slow exists, answers blobs late (by
# the seconds it holds, else one): slow enough that the whole release takes
# far longer than a question and its answer.
site="$tmp/site"
mkdir -p "$site"
cat >"$tmp/server.py" <<'PY'
import http.server, os, sys, time, urllib.parse
site, slow, log = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def __init__(self, *a, **k): super().__init__(*a, directory=site, **k)
    def log_message(self, *a): pass
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/v1/updates":
            q = urllib.parse.parse_qs(url.query)
            name = "updates/%s/%s.json" % (q.get("target", [""])[0], q.get("channel", [""])[0])
            self.path = "/" + (name if os.path.exists(os.path.join(site, name)) else "updates/none.json")
        elif url.path.startswith("/blobs/"):
            with open(log, "a") as f: f.write(url.path[7:] + "\n")
            if os.path.exists(slow):
                try: delay = float(open(slow).read().strip() or 1)
                except (OSError, ValueError): delay = 1.0
                time.sleep(delay)
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
PY
: >"$tmp/blobs.log"
"$py" "$tmp/server.py" "$site" "$tmp/slow" "$tmp/blobs.log" >"$tmp/port" 2>"$tmp/server.err" &
server_pid=$!
for _ in $(seq 50); do [[ -s $tmp/port ]] && break; sleep 0.1; done
base_url="http://127.0.0.1:$(cat "$tmp/port")"
export QX_UPDATE_SERVICE=$base_url
unset QX_UPDATE_CA_FILE

make_key
make_game "$tmp/game" 1 5
"$run" "$build" "$release_exe" publish --key "$(winpath "$tmp/release.key")" --from "$(winpath "$tmp/game")" \
  --site "$(winpath "$site")" --version 1.0.0 --base-url "$base_url" --level 3 >"$tmp/publish.out" 2>&1 ||
  fail "publish: $(cat "$tmp/publish.out")"
export QX_UPDATE_KEY=$pubkey
blob_total=$(find "$site/blobs" -type f | wc -l)
((blob_total > 40)) || fail "only $blob_total blobs: too few to tell a finished download"
blobs_asked() { sort -u "$tmp/blobs.log" | wc -l; }

# ---- The window ---------------------------------------------------------
win=
wait_window() {
  win=
  for _ in $(seq 150); do
    win=$(xdotool search --onlyvisible --name "Quorvex Setup" 2>/dev/null | head -1)
    [[ -n $win ]] && break
    sleep 0.2
  done
  [[ -n $win ]] || fail "no wizard window (the program $(kill -0 "$app_pid" 2>/dev/null && echo runs || echo ended);" \
    "windows: $(xdotool search --name Quorvex 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | tr '\n' '|'))"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  wx=$X wy=$Y
}
at() { echo $((wx + $1)) $((wy + $2)); }  # 96 DPI: logical = device pixels
is_magenta() { # <x> <y>: the pixel there now
  import -window root "$tmp/shot.png" 2>/dev/null || return 1
  "$py" - "$tmp/shot.png" $(at "$1" "$2") <<'PY'
import sys
from PIL import Image
r, g, b = Image.open(sys.argv[1]).convert("RGB").getpixel((int(sys.argv[2]), int(sys.argv[3])))
sys.exit(0 if r > 140 and b > 170 and g < 90 else 1)
PY
}
# A secondary button's label is drawn dim when enabled, faint when not.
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
# The danger button's dark red fill (STOP, DELETE AND REINSTALL) at a point.
is_danger() { # <x> <y>
  import -window root "$tmp/shot.png" 2>/dev/null || return 1
  "$py" - "$tmp/shot.png" $(at "$1" "$2") <<'PY'
import sys
from PIL import Image
r, g, b = Image.open(sys.argv[1]).convert("RGB").getpixel((int(sys.argv[2]), int(sys.argv[3])))
sys.exit(0 if r >= 40 and g <= 30 and b <= 35 and r > 2 * g else 1)
PY
}
wait_for() { # <what failed> <test...>
  local what=$1
  shift
  for _ in $(seq 100); do "$@" && return 0; sleep 0.2; done
  cp "$tmp/shot.png" "$build/last-shot.png" 2>/dev/null
  fail "$what"
}
click_at() { # <x> <y>: one click at the logical point of the last window found
  local x y
  read -r x y <<<"$(at "$1" "$2")"
  xdotool mousemove --sync "$x" "$y" click 1
}
wait_enabled() { # <what> <test...>
  local what=$1
  shift
  for _ in $(seq 100); do "$@" && return 0; sleep 0.2; done
  cp "$tmp/shot.png" "$build/last-shot.png" 2>/dev/null
  fail "$what never became enabled"
}
# The program must end within a few seconds of the close: it waits for the
# worker, which must have stopped.
wait_ended() { # <what>
  for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$app_pid" 2>/dev/null && fail "$1: the program was still running 10 s after Escape"
  wait "$app_pid"
  app_pid=
}
start_app() { "$run" "$build" "$setup_exe" "$@" >/dev/null 2>&1 & app_pid=$!; }

echo "== Enter and Escape on the clean-install question delete nothing"
dir='C:\qx-cancel\Game'
linux=$(cdrive "$dir")
rm -rf "$(cdrive 'C:\qx-cancel')"
setup --silent --dir "$dir"
[[ $rc -eq 0 ]] || fail "first install: exit $rc: $err"
saves="$(roaming)/Quorvex"
mkdir -p "$saves"
echo "level 12" >"$saves/profile.cfg"
start_app --dir "$dir"
wait_window
wait_enabled REINSTALL label_bright 355 485 525 505
click_at 440 379   # the clean-install checkbox, centred
sleep 0.7
click_at 440 494   # REINSTALL, then the question
wait_for "REINSTALL with a clean install did not ask" is_danger 460 480
sleep 0.7
xdotool key Return
# Enter is CANCEL there: back on the maintenance page, PLAY where DELETE was.
wait_for "Enter on the question did not go back" is_magenta 560 476
click_at 440 494
wait_for "REINSTALL did not ask again" is_danger 460 480
sleep 0.7
xdotool key Escape
wait_for "Escape on the question did not go back" is_magenta 560 476
kill -0 "$app_pid" 2>/dev/null || fail "Escape on the question quit the program"
[[ -f $saves/profile.cfg ]] || fail "the player's data went"
same_files "$tmp/game" "$linux" || fail "the game changed: $(cat "$tmp/diff")"
xdotool key Escape
wait_ended "Escape on the maintenance page"

echo "== Escape at the first instant of a reinstall"
echo 4 >"$tmp/slow"
: >"$tmp/blobs.log"
start_app --dir "$dir"
wait_window
wait_enabled REINSTALL label_bright 355 485 525 505
# Click REINSTALL and press Escape in one go: it asks, and STOP stops.
read -r rx ry <<<"$(at 440 494)"
xdotool mousemove --sync "$rx" "$ry" click 1 key Escape
wait_for "Escape during the reinstall did not ask before stopping" is_danger 200 480
sleep 0.7
click_at 313 494
wait_ended "reinstall"
asked=$(blobs_asked)
((asked < blob_total)) || fail "the cancelled reinstall went on to fetch all $blob_total blobs"
uninstall_values
if [[ -f $linux/Quorvex.exe ]]; then
  same_files "$tmp/game" "$linux" || fail "the game is there but not whole: $(cat "$tmp/diff")"
  [[ -s $tmp/key.txt && -n $(links) ]] || fail "the game is there but its entry or links went"
else
  # Stopped after the old files went: the record and the entry stay, so the
  # maintenance page offers the repair that brings the game back.
  [[ -f $linux/update/installed.toml ]] || fail "the stopped reinstall lost the record a repair needs"
  [[ -s $tmp/key.txt ]] || fail "the stopped reinstall lost the Uninstall entry a repair needs"
fi
echo "asked for $asked of $blob_total blobs; game kept: $([[ -f $linux/Quorvex.exe ]] && echo yes || echo no)"

echo "== Closing the window right after INSTALL"
fresh='C:\qx-cancel\Fresh'
: >"$tmp/blobs.log"
start_app --dir "$fresh"
wait_window
wait_enabled INSTALL is_magenta 575 480
read -r ix iy <<<"$(at 650 494)"
xdotool mousemove --sync "$ix" "$iy" click 1 key Escape
wait_for "Escape during the install did not ask before stopping" is_danger 200 480
sleep 0.7
click_at 313 494
wait_ended "install"
asked=$(blobs_asked)
((asked < blob_total)) || fail "the closed install went on to fetch all $blob_total blobs"
[[ ! -e $(cdrive "$fresh") ]] || fail "the closed first install left its folder: $(find "$(cdrive "$fresh")" | head)"

echo "== A double-click on INSTALL installs"
twice='C:\qx-cancel\Twice'
: >"$tmp/blobs.log"
start_app --dir "$twice"
wait_window
wait_enabled INSTALL is_magenta 575 480
# Where INSTALL is, CANCEL comes: both clicks land there.
read -r ix iy <<<"$(at 650 494)"
xdotool mousemove --sync "$ix" "$iy" click --repeat 2 --delay 150 1
sleep 1
is_danger 200 480 && fail "the double-click's second click asked to stop"
rm -f "$tmp/slow"
wait_for "the double-clicked install did not end on its done page" is_magenta 440 222
same_files "$tmp/game" "$(cdrive "$twice")" || fail "the double-clicked install is not whole: $(cat "$tmp/diff")"
xdotool key Escape
wait_ended "Escape on the done page"

echo "== A second window on the same folder"
two='C:\qx-cancel\Two'
echo 4 >"$tmp/slow"
: >"$tmp/blobs.log"
start_app --dir "$two"
wait_window
win_a=$win
a_pid=$app_pid
wait_enabled INSTALL is_magenta 575 480
click_at 650 494
sleep 1
# B on the same folder brings A forward and ends at once.
"$run" "$build" "$setup_exe" --dir "$two" >/dev/null 2>&1 &
b_pid=$!
for _ in $(seq 50); do kill -0 "$b_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$b_pid" 2>/dev/null && fail "a second window on the same folder kept running"
wait "$b_pid"
others=$(xdotool search --onlyvisible --name "Quorvex Setup" 2>/dev/null | grep -vx "$win_a")
[[ -z $others ]] || fail "a second window on the same folder opened"
# B on another folder, then typed onto A's: it says so at once and starts nothing.
"$run" "$build" "$setup_exe" --dir 'C:\qx-cancel\Elsewhere' >/dev/null 2>&1 &
b_pid=$!
win_b=
for _ in $(seq 150); do
  win_b=$(xdotool search --onlyvisible --name "Quorvex Setup" 2>/dev/null | grep -vx "$win_a" | head -1)
  [[ -n $win_b ]] && break
  sleep 0.2
done
[[ -n $win_b ]] || fail "no second window for another folder"
eval "$(xdotool getwindowgeometry --shell "$win_b")"
wx=$X wy=$Y
sleep 1.5
xdotool windowactivate --sync "$win_b" 2>/dev/null
click_at 820 300
xdotool key Tab
sleep 0.3
xdotool type --delay 20 "$two"
# The page checks the typed folder on its timer: under load that takes a while.
for _ in $(seq 50); do is_magenta 575 480 || break; sleep 0.2; done
is_magenta 575 480 && fail "INSTALL enabled in a window on a folder another one installs into"
xdotool key Return
sleep 1
xdotool key Escape
for _ in $(seq 50); do kill -0 "$b_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$b_pid" 2>/dev/null && fail "the second window did not close on Escape"
wait "$b_pid"
# A goes on to its done page.
rm -f "$tmp/slow"
app_pid=$a_pid
eval "$(xdotool getwindowgeometry --shell "$win_a")"
wx=$X wy=$Y
wait_for "the first window's install did not end on its done page" is_magenta 440 222
same_files "$tmp/game" "$(cdrive "$two")" || fail "the first window's install is not whole: $(cat "$tmp/diff")"
xdotool key Escape
wait_ended "Escape on the first window's done page"
echo "ok"
