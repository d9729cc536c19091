#!/usr/bin/env bash
# "Install in another folder" in the real wizard on a display of its own
# (Xvfb, xdotool): from the maintenance page it opens the welcome page on a
# new folder, BACK returns to the maintenance page, and INSTALL puts a second
# copy there with an entry of its own while the first copy stays whole and
# keeps its entry. Screenshots of the steps are kept in PREFIX_DIR/shots.
#   another_folder_gui_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
build=$(cd "$build" && pwd)
source "$(dirname "$0")/e2e_lib.sh"
py=/usr/bin/python3   # Debian's, with PIL

start_gui 131 159  # apart from the other display tests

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
shots="$build/shots"
rm -rf "$shots"
mkdir -p "$shots"
wait_for() { # <what> <shot name> <test...>
  local what=$1 name=$2
  shift 2
  for _ in $(seq 150); do
    "$@" && { cp "$tmp/shot.png" "$shots/$name.png"; return 0; }
    sleep 0.2
  done
  cp "$tmp/shot.png" "$shots/$name-failed.png" 2>/dev/null
  fail "$what (see $shots/$name-failed.png)"
}
click() { read -r cx cy <<<"$(at "$1" "$2")"; xdotool mousemove --sync "$cx" "$cy" click 1; sleep 0.5; }
# Told apart by where their primary buttons lie: PLAY spans x 539 to 709,
# INSTALL 560 to 740.
maintenance_page() { is_magenta 550 494; }  # PLAY
welcome_page() { is_magenta 730 494; }      # INSTALL, enabled with the release summary
done_page() { is_magenta 440 222; }         # the accent badge of Done

first='C:\qx-another\Quorvex' second='C:\qx-another\Quorvex 2'
rm -rf "$(cdrive 'C:\qx-another')"
forget_registrations
setup --silent --dir "$first"
[[ $rc -eq 0 ]] || fail "first install: exit $rc: $err"
app_pid=
"$run" "$build" "$setup_exe" --dir "$first" >/dev/null 2>&1 &
app_pid=$!
wait_window

echo "== maintenance, another folder, BACK"
wait_for "the maintenance page" 1-maintenance maintenance_page
click 440 415   # Install in another folder
wait_for "the welcome page of a second copy" 2-another-folder welcome_page
click 155 67    # BACK
wait_for "the maintenance page after BACK" 3-back maintenance_page

echo "== a second copy"
click 440 415
wait_for "the welcome page of a second copy" 4-another-folder-again welcome_page
click 650 494   # INSTALL
wait_for "the done page" 5-done done_page
xdotool key Escape
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null
app_pid=

same_files "$tmp/game" "$(cdrive "$second")" || fail "the second copy's files: $(cat "$tmp/diff")"
same_files "$tmp/game" "$(cdrive "$first")" || fail "the first copy changed: $(cat "$tmp/diff")"
[[ $(key_of_location "$first") == Quorvex ]] || fail "the first copy lost its entry"
[[ $(key_of_location "$second") == Quorvex-* ]] || fail "the second copy has no entry of its own"
echo "ok"
