#!/usr/bin/env bash
# A cancel always wins, in the real wizard on a display of its own (Xvfb,
# xdotool): Escape at the first instant of a reinstall, and closing the
# window right after INSTALL, end the operation at once; it does not go on to
# download the release, and what is on disk agrees with the Uninstall entry.
# Every blob is answered late, so an operation that ignored the cancel would
# fetch the whole release within seconds.
#   cancel_gui_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
build=$(cd "$build" && pwd)
source "$(dirname "$0")/e2e_lib.sh"
py=/usr/bin/python3   # Debian's, with PIL

display=
for n in $(seq 101 129); do  # apart from the other display tests, which start at 71
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  display=:$n
  break
done
[[ -n $display ]] || fail "no free display number"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=
gui_cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  "$run" "$build" --stop >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null
  cleanup
}
trap gui_cleanup EXIT
export DISPLAY=$display QX_WINE_DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
"$run" "$build" --start >/dev/null 2>&1 || fail "no Wine prefix"

# The release site, served over plain HTTP on loopback by a small server that
# logs every blob request and, while $tmp/slow exists, answers blobs late.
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
            if os.path.exists(slow): time.sleep(1.0)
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
  [[ -n $win ]] || fail "no wizard window"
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

echo "== Escape at the first instant of a reinstall"
dir='C:\qx-cancel\Game'
linux=$(cdrive "$dir")
rm -rf "$(cdrive 'C:\qx-cancel')"
setup --silent --dir "$dir"
[[ $rc -eq 0 ]] || fail "first install: exit $rc: $err"
touch "$tmp/slow"
: >"$tmp/blobs.log"
start_app --dir "$dir"
wait_window
wait_enabled REINSTALL label_bright 355 485 525 505
# Click REINSTALL and press Escape in one go.
read -r rx ry <<<"$(at 440 494)"
xdotool mousemove --sync "$rx" "$ry" click 1 key Escape
wait_ended "reinstall"
asked=$(blobs_asked)
((asked < blob_total)) || fail "the cancelled reinstall went on to fetch all $blob_total blobs"
uninstall_values
if [[ -f $linux/Quorvex.exe ]]; then
  same_files "$tmp/game" "$linux" || fail "the game is there but not whole: $(cat "$tmp/diff")"
  [[ -s $tmp/key.txt && -n $(links) ]] || fail "the game is there but its entry or links went"
else
  [[ ! -s $tmp/key.txt ]] || fail "the Uninstall entry names a game that is gone"
  [[ -z $(links) ]] || fail "links start a game that is gone: $(links)"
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
wait_ended "install"
asked=$(blobs_asked)
((asked < blob_total)) || fail "the closed install went on to fetch all $blob_total blobs"
[[ ! -e $(cdrive "$fresh") ]] || fail "the closed first install left its folder: $(find "$(cdrive "$fresh")" | head)"
echo "ok"
