#!/usr/bin/env bash
# The real wizard on a display of its own (Xvfb), driven with xdotool like a
# person and checked by the pixels on screen: the welcome page against a
# service that does not answer, the language menu, a checkbox, Escape; the
# maintenance page of an existing installation; uninstall.exe through its
# pages to Removed; and a 1320 x 810 window at 144 DPI. The screenshots are
# kept in BUILD_DIR/wizard-gui/shots.
#   wizard_gui_test.sh BUILD_DIR SETUP_EXE
set -uo pipefail
build=$(cd "$1" && pwd)
exe=$2
run="$QX_SOURCE_DIR/scripts/wine-run"
py=/usr/bin/python3   # Debian's, with PIL
gui="$build/wizard-gui"   # its own prefix: the DPI setting must not reach other tests
shots="$gui/shots"
mkdir -p "$shots"
rm -f "$shots"/*.png
fail() { echo "FAIL: $*"; exit 1; }

display=
for n in $(seq 71 99); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  display=:$n
  break
done
[[ -n $display ]] || fail "no free display number"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  QX_WINE_DISPLAY=$display "$run" "$gui" --stop >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
export DISPLAY=$display QX_WINE_DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

wine_env() { QX_WINE_DISPLAY=$display "$run" "$gui" "$@"; }
wine_env --start >/dev/null 2>&1 || fail "wine prefix did not start"
set_dpi() {
  wine_env reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine_env --stop >/dev/null 2>&1
  wine_env --start >/dev/null 2>&1
}
set_dpi 96

# Window geometry: X Y W H of the wizard, once it is mapped.
win=
wait_window() {
  win=
  for _ in $(seq 150); do
    win=$(xdotool search --onlyvisible --class "quorvex-setup.exe" 2>/dev/null | head -1)
    [[ -z $win ]] && win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [[ -n $win ]] && break
    sleep 0.2
  done
  [[ -n $win ]] || fail "no window named $1"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}
scale() { awk -v w="$ww" 'BEGIN { printf "%.4f", w / 880 }'; }
# Clicks the logical point (x, y) of the 880 x 540 layout.
click() {
  local s; s=$(scale)
  xdotool mousemove --sync "$(awk -v a="$wx" -v s="$s" -v x="$1" 'BEGIN { printf "%d", a + x * s }')" \
    "$(awk -v a="$wy" -v s="$s" -v y="$2" 'BEGIN { printf "%d", a + y * s }')" click 1
  sleep 0.6
}
shot() { import -window root "$shots/$1.png" || fail "screenshot $1"; }
# Colour of the logical point (x, y) in a screenshot, as "R G B".
pixel() {
  "$py" - "$shots/$1.png" "$wx" "$wy" "$(scale)" "$2" "$3" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
wx, wy, s, x, y = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
print(*img.getpixel((int(wx + x * s), int(wy + y * s))))
PY
}
is_magenta() { local r g b; read -r r g b <<<"$(pixel "$@")"; ((r > 140 && b > 170 && g < 90)); }
is_amber_somewhere() {  # amber text in a logical rectangle
  "$py" - "$shots/$1.png" "$wx" "$wy" "$(scale)" "$2" "$3" "$4" "$5" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
wx, wy, s = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
x0, y0, x1, y1 = (float(v) for v in sys.argv[5:9])
hits = sum(1 for y in range(int(wy + y0 * s), int(wy + y1 * s)) for x in range(int(wx + x0 * s), int(wx + x1 * s))
           if (lambda p: p[0] > 200 and 150 < p[1] < 220 and p[2] < 120)(img.getpixel((x, y))))
sys.exit(0 if hits > 20 else 1)
PY
}
wait_gone() {
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  ! kill -0 "$app_pid" 2>/dev/null || fail "$1: the program did not end"
  wait "$app_pid"; local rc=$?
  app_pid=
  [[ $rc -eq 0 ]] || fail "$1: exit code $rc"
}
start_app() {
  QX_UPDATE_SERVICE="http://127.0.0.1:$dead_port" wine_env "$@" >/dev/null 2>&1 &
  app_pid=$!
}
dead_port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
root_c=$(wine_env cmd /c echo %SystemDrive% 2>/dev/null | tr -d '\r')
[[ -n $root_c ]] || root_c=C:
prefix_c="$gui/wineprefix/drive_c"

# 1. Welcome against a service that does not answer.
start_app "$exe" --dir 'C:\QxGui\Fresh'
wait_window "Quorvex Setup"
[[ $ww -eq 880 && $wh -eq 540 ]] || fail "window is ${ww}x${wh} at 96 DPI"
sleep 2
shot 1-welcome-unreachable
is_amber_somewhere 1-welcome-unreachable 140 436 740 460 || fail "no amber status line for an unreachable service"
is_magenta 1-welcome-unreachable 575 480 && fail "INSTALL enabled without a release"
is_magenta 1-welcome-unreachable 173 347 || fail "desktop checkbox not checked at start"
click 173 347
shot 2-checkbox-off
is_magenta 2-checkbox-off 173 347 && fail "desktop checkbox did not toggle"
# Language menu: open it, pick Espanol.
click 740 22
shot 3-language-menu
is_magenta 3-language-menu 623 69 || fail "language menu without the marker on English"
click 680 103
shot 4-spanish
[[ $(xdotool getwindowname "$win") == "Instalación de Quorvex" ]] || fail "title did not change to Spanish"
is_magenta 4-spanish 623 103 && fail "language menu stayed open"
xdotool key Escape
wait_gone "Escape on the welcome page"

# 2. Maintenance page of an existing installation, then install elsewhere.
mkdir -p "$prefix_c/QxGui/Game"
cp "$exe" "$prefix_c/QxGui/Game/Quorvex.exe"
start_app "$exe" --dir 'C:\QxGui\Game'
wait_window "Quorvex Setup"
sleep 2
shot 5-maintain
is_magenta 5-maintain 560 476 || fail "PLAY is not enabled on the maintenance page"
is_magenta 5-maintain 190 476 && fail "REPAIR enabled without a release"
click 440 416
shot 6-install-elsewhere
is_magenta 6-install-elsewhere 173 347 || fail "install elsewhere did not lead to the welcome page"
xdotool key Escape
wait_gone "Escape after install elsewhere"

# 3. uninstall.exe: relaunched from the temporary folder, then Uninstall -> Removed.
cp "$exe" "$prefix_c/QxGui/Game/uninstall.exe"
start_app 'C:\QxGui\Game\uninstall.exe'
wait_gone "the uninstaller's relaunch"
wait_window "Quorvex Setup"
sleep 1
shot 7-uninstall
is_magenta 7-uninstall 560 476 || fail "UNINSTALL not enabled for an installed folder"
click 532 494
for _ in $(seq 50); do
  shot 8-removed
  is_magenta 8-removed 440 223 && break
  sleep 0.3
done
is_magenta 8-removed 440 222 || is_magenta 8-removed 440 223 || fail "no success badge after removing"
click 440 494
for _ in $(seq 100); do xdotool search --onlyvisible --name "Quorvex" >/dev/null 2>&1 || break; sleep 0.2; done
xdotool search --onlyvisible --name "Quorvex" >/dev/null 2>&1 && fail "CLOSE on Removed left the window open"
app_pid=

# 4. 144 DPI: a 1320 x 810 window.
set_dpi 144
start_app "$exe" --dir 'C:\QxGui\Fresh'
wait_window "Quorvex Setup"
sleep 1.5
shot 9-welcome-144dpi
[[ $ww -eq 1320 && $wh -eq 810 ]] || fail "window is ${ww}x${wh} at 144 DPI"
is_magenta 9-welcome-144dpi 173 347 || fail "checkbox not drawn at its scaled place"
xdotool key Escape
wait_gone "Escape at 144 DPI"
set_dpi 96
echo "ok: screenshots in $shots"
