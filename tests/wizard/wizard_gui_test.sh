#!/usr/bin/env bash
# The real wizard on a display of its own (Xvfb), driven with xdotool like a
# person and checked by the pixels on screen: the welcome page against a
# service that does not answer, the language menu, a checkbox, Escape; the
# folder field (its text whole, its box taking the click and the text
# cursor); the keyboard (Tab, Shift+Tab, Space, Enter, the language menu, a
# click on the title strip closing the menu); the maintenance page of an
# existing installation; uninstall.exe through its pages to Removed, whose
# CLOSE takes the first click of a mouse that has not moved; and a
# 1320 x 810 window at 144 DPI. The screenshots are kept in
# BUILD_DIR/wizard-gui/shots.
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
is_magenta_somewhere() {  # accent pixels in a logical rectangle
  "$py" - "$shots/$1.png" "$wx" "$wy" "$(scale)" "$2" "$3" "$4" "$5" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
wx, wy, s = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
x0, y0, x1, y1 = (float(v) for v in sys.argv[5:9])
hits = sum(1 for y in range(int(wy + y0 * s), int(wy + y1 * s) + 1) for x in range(int(wx + x0 * s), int(wx + x1 * s) + 1)
           if (lambda p: p[0] > 140 and p[2] > 170 and p[1] < 90)(img.getpixel((x, y))))
sys.exit(0 if hits > 6 else 1)
PY
}
# The focus ring: white pixels in a logical rectangle (it must show on the accent fill too).
is_white_somewhere() {
  "$py" - "$shots/$1.png" "$wx" "$wy" "$(scale)" "$2" "$3" "$4" "$5" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
wx, wy, s = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
x0, y0, x1, y1 = (float(v) for v in sys.argv[5:9])
hits = sum(1 for y in range(int(wy + y0 * s), int(wy + y1 * s) + 1) for x in range(int(wx + x0 * s), int(wx + x1 * s) + 1)
           if min(img.getpixel((x, y))) > 215)
sys.exit(0 if hits > 6 else 1)
PY
}
# Rows of light text inside the folder field, in logical pixels: "TOP BOTTOM".
field_ink() {
  "$py" - "$shots/$1.png" "$wx" "$wy" "$(scale)" <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert("RGB")
wx, wy, s = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
rows = [y for y in range(int(wy + 282 * s), int(wy + 316 * s))
        if any(max(img.getpixel((x, y))) > 110 for x in range(int(wx + 170 * s), int(wx + 586 * s)))]
print("%.2f %.2f" % (((rows[0] - wy) / s, (rows[-1] + 1 - wy) / s) if rows else (0, 0)))
PY
}
# The pointer's image as the X server shows it, as a short fingerprint.
cursor_id() {
  "$py" - <<'PY'
import ctypes, ctypes.util, hashlib
class Img(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort), ("serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)), ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xf = ctypes.CDLL(ctypes.util.find_library("Xfixes"))
x11.XOpenDisplay.restype = ctypes.c_void_p
xf.XFixesGetCursorImage.restype = ctypes.POINTER(Img)
xf.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
d = x11.XOpenDisplay(None)
c = xf.XFixesGetCursorImage(d).contents
px = bytes(str([c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)]), "ascii")
print("%dx%d@%d,%d:%s" % (c.width, c.height, c.xhot, c.yhot, hashlib.sha1(px).hexdigest()[:12]))
PY
}
hover() {
  local s; s=$(scale)
  xdotool mousemove --sync "$(awk -v a="$wx" -v s="$s" -v x="$1" 'BEGIN { printf "%d", a + x * s }')" \
    "$(awk -v a="$wy" -v s="$s" -v y="$2" 'BEGIN { printf "%d", a + y * s }')"
  sleep 0.4
}
# The folder's text is whole in its field: descenders and all, centred.
field_text_whole() {
  local top bottom
  read -r top bottom <<<"$(field_ink "$1")"
  awk -v t="$top" -v b="$bottom" 'BEGIN { exit !(b - t >= 13 && t > 282 && b < 316 && (t + b) / 2 > 295 && (t + b) / 2 < 303) }'
}
# A busy machine paints late: shoot again until the check holds (about 8 s).
settle() {  # NAME CHECK...
  local name=$1; shift
  for _ in $(seq 25); do
    shot "$name"
    "$@" && return 0
    sleep 0.3
  done
  return 1
}
isnt() { ! "$@"; }
# The pointer's image at a logical point once it stops changing.
cursor_at() {
  local a b
  hover "$1" "$2"
  a=$(cursor_id)
  for _ in $(seq 10); do
    sleep 0.3
    b=$(cursor_id)
    [[ $a == "$b" ]] && break
    a=$b
  done
  echo "$a"
}
window_named() { [[ $(xdotool getwindowname "$win") == "$1" ]]; }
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

# 1. Welcome against a service that does not answer. The folder's name has
# letters that reach below the line.
start_app "$exe" --dir 'C:\QxGui\Typography'
wait_window "Quorvex Setup"
[[ $ww -eq 880 && $wh -eq 540 ]] || fail "window is ${ww}x${wh} at 96 DPI"
sleep 2
settle 1-welcome-unreachable field_text_whole 1-welcome-unreachable ||
  fail "the folder text's ink spans $(field_ink 1-welcome-unreachable) in the field 280..318"
# The whole field box takes the click and shows the text cursor.
click 820 300
settle 1a-field-unfocused isnt is_magenta_somewhere 1a-field-unfocused 300 279 340 281 ||
  fail "field outlined as focused after a click beside it"
arrow=$(cursor_at 820 300)
ibeam=$(cursor_at 380 299)
field_cursor=$(cursor_at 168 284)
[[ $ibeam != "$arrow" ]] || fail "the edit control shows the arrow"
[[ $field_cursor == "$ibeam" ]] || fail "the field's margin shows $field_cursor, not the text cursor $ibeam"
click 168 284
settle 1b-field-focused is_magenta_somewhere 1b-field-focused 300 279 340 281 ||
  fail "a click in the field's margin did not focus the folder"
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

# 1c. The keyboard alone: Tab walks the controls with an outline, Space
# toggles, Shift+Tab goes back, Enter opens the language menu, Down and Enter
# choose; a click on the bare title strip closes the menu.
start_app "$exe" --dir 'C:\QxGui\Fresh'
wait_window "Quorvex Setup"
sleep 1.5
click 820 300
xdotool key Tab
settle k1-tab-field is_magenta_somewhere k1-tab-field 300 279 340 281 || fail "Tab did not focus the folder field"
xdotool key Tab
settle k2-tab-browse is_white_somewhere k2-tab-browse 640 275.5 680 278.5 || fail "Tab did not outline BROWSE"
xdotool key Tab space
settle k3-space isnt is_magenta k3-space 173 347 || fail "Space did not toggle the focused checkbox"
# Enter on a focused checkbox presses the page's default (INSTALL, not
# enabled here): it never ticks the box.
xdotool key Return
sleep 0.5
shot k3b-enter
is_magenta k3b-enter 173 347 && fail "Enter toggled the focused checkbox"
xdotool key shift+Tab
settle k4-shift-tab is_white_somewhere k4-shift-tab 640 275.5 680 278.5 || fail "Shift+Tab did not go back to BROWSE"
xdotool key Tab Tab Tab Tab Tab Return
settle k6-menu-open is_magenta k6-menu-open 623 69 || fail "Enter on the focused language button did not open the menu"
xdotool key Down Return
settle k6b-chosen window_named "Instalación de Quorvex" || fail "Down and Enter did not choose Spanish"
click 740 22
settle k7-menu-again is_magenta k7-menu-again 623 103 || fail "the language button did not open the menu"
click 300 22
settle k8-title-strip isnt is_magenta k8-title-strip 623 103 || fail "a click on the title strip left the menu open"
xdotool key Escape
wait_gone "Escape after the keyboard"

# 2. Maintenance page of an existing installation, then install elsewhere.
mkdir -p "$prefix_c/QxGui/Game"
cp "$exe" "$prefix_c/QxGui/Game/Quorvex.exe"
start_app "$exe" --dir 'C:\QxGui\Game'
wait_window "Quorvex Setup"
sleep 2
shot 5-maintain
is_magenta 5-maintain 560 476 || fail "PLAY is not enabled on the maintenance page"
is_magenta 5-maintain 190 476 && fail "REPAIR enabled without a release"
# The focus ring shows on the magenta PLAY: the clean-install box, the link, PLAY.
xdotool key Tab Tab Tab
settle 5a-play-focused is_white_somewhere 5a-play-focused 580 465.5 680 468.5 || fail "no visible focus ring on PLAY"
click 440 416
shot 6-install-elsewhere
is_magenta 6-install-elsewhere 173 347 || fail "install elsewhere did not lead to the welcome page"
xdotool key Escape
wait_gone "Escape after install elsewhere"

# 3. uninstall.exe: relaunched from the temporary folder, then Uninstall -> Removed.
cp "$exe" "$prefix_c/QxGui/Game/uninstall.exe"
start_app 'C:\QxGui\Game\uninstall.exe'
wait_gone "the uninstaller's relaunch"
wait_window "Quorvex Uninstaller"
sleep 1
window_named "Quorvex Uninstaller" || fail "the uninstaller's title bar says $(xdotool getwindowname "$win")"
shot 7-uninstall
is_magenta 7-uninstall 560 476 || fail "UNINSTALL not enabled for an installed folder"
# UNINSTALL at a spot where Removed has CLOSE; the mouse stays there.
click 500 494
for _ in $(seq 50); do
  shot 8-removed
  is_magenta 8-removed 440 223 && break
  sleep 0.3
done
is_magenta 8-removed 440 222 || is_magenta 8-removed 440 223 || fail "no success badge after removing"
xdotool click 1
for _ in $(seq 100); do xdotool search --onlyvisible --name "Quorvex" >/dev/null 2>&1 || break; sleep 0.2; done
xdotool search --onlyvisible --name "Quorvex" >/dev/null 2>&1 && fail "CLOSE on Removed left the window open"
app_pid=

# 4. 144 DPI: a 1320 x 810 window.
set_dpi 144
start_app "$exe" --dir 'C:\QxGui\Typography'
wait_window "Quorvex Setup"
sleep 1.5
shot 9-welcome-144dpi
[[ $ww -eq 1320 && $wh -eq 810 ]] || fail "window is ${ww}x${wh} at 144 DPI"
settle 9-welcome-144dpi field_text_whole 9-welcome-144dpi ||
  fail "at 144 DPI the folder text's ink spans $(field_ink 9-welcome-144dpi) in the field 280..318"
is_magenta 9-welcome-144dpi 173 347 || fail "checkbox not drawn at its scaled place"
xdotool key Escape
wait_gone "Escape at 144 DPI"
set_dpi 96
echo "ok: screenshots in $shots"
