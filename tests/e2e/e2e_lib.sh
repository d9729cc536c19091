# Shared pieces of the end-to-end tests: a release published by the real
# quorvex-release, served by nginx over HTTPS on 127.0.0.1, and the real
# quorvex-setup.exe run under Wine in an isolated prefix. Sourced by the
# test scripts after they set: build, setup_exe, release_exe, sleeper_exe.
set -uo pipefail

run="$QX_SOURCE_DIR/scripts/wine-run"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qx-e2e.XXXXXX")
chmod 755 "$tmp"
server_pid=
own_wineserver=
cleanup() {
  [[ -n $own_wineserver ]] && "$run" "$build" --stop

  if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
check() { # <description> <command...>
  local what=$1
  shift
  "$@" || fail "$what"
}

# A Linux path as Wine names it.
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

prefix() { echo "$build/wineprefix"; }
# A folder on Wine's C: drive as a Linux path.
cdrive() { local p=${1#C:\\}; echo "$(prefix)/drive_c/${p//\\//}"; }

# ---- The release side ------------------------------------------------------

make_key() {
  "$run" "$build" "$release_exe" keygen --out "$(winpath "$tmp/release.key")" >"$tmp/keygen.out" 2>&1 ||
    fail "keygen: $(cat "$tmp/keygen.out")"
  pubkey=$(grep -oE '[0-9a-f]{64}' "$tmp/keygen.out" | head -n1)
  [[ -n $pubkey ]] || fail "keygen printed no public key: $(cat "$tmp/keygen.out")"
}

make_game() { # <dir> <MB> <seed>
  python3 "$QX_SOURCE_DIR/tools/sample-game/make-game" --out "$1" --mb "$2" --seed "$3" \
    --exe "$sleeper_exe" >/dev/null || fail "make-game"
}

site="$tmp/site"
start_server() {
  mkdir -p "$site"
  chmod 755 "$site"
  "$QX_SOURCE_DIR/scripts/serve-release" "$site" >"$tmp/serve.out" 2>"$tmp/serve.err" &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q '^pid=' "$tmp/serve.out" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || fail "serve-release ended: $(cat "$tmp/serve.err")"
    sleep 0.1
  done
  base_url=$(sed -n 's/^base_url=//p' "$tmp/serve.out")
  ca_file=$(sed -n 's/^ca_file=//p' "$tmp/serve.out")
  access_log=$(sed -n 's/^access_log=//p' "$tmp/serve.out")
  [[ -n $base_url && -n $access_log ]] || fail "serve-release gave no address"
  export QX_UPDATE_SERVICE=$base_url
  export QX_UPDATE_CA_FILE
  QX_UPDATE_CA_FILE=$(winpath "$ca_file")
}

publish() { # <game dir> <version> [extra options]
  local dir=$1 version=$2
  shift 2
  "$run" "$build" "$release_exe" publish --key "$(winpath "$tmp/release.key")" --from "$(winpath "$dir")" \
    --site "$(winpath "$site")" --version "$version" --base-url "$base_url" --level 3 "$@" \
    >"$tmp/publish.out" 2>&1 || fail "publish $version: exit $?: $(cat "$tmp/publish.out")"
  # The first publish brings the query route: let nginx read it.
  kill -USR1 "$server_pid"
  for _ in $(seq 50); do
    curl -s --cacert "$ca_file" "$base_url/v1/updates?target=windows&channel=stable&version=0.0.0&compat=0" |
      grep -q "\"$version\"" && break
    sleep 0.1
  done
  export QX_UPDATE_KEY=$pubkey
}

# ---- The installer side ----------------------------------------------------

# Runs the setup program; leaves rc, out and err.
setup() {
  "$run" "$build" "$setup_exe" "$@" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}

expect_run() { # <rc> <stdout> <stderr> — after setup
  [[ $rc -eq $1 && $out == "$2" && $err == "$3" ]] ||
    fail "expected exit $1, stdout [$2], stderr [$3]; got exit $rc, stdout [$out], stderr [$err]"
}

# Blob requests since the last mark, as "sha256" lines.
mark_log() { log_mark=$(wc -l <"$access_log"); }
blobs_fetched() { tail -n +$((log_mark + 1)) "$access_log" | awk '$4 ~ /^\/blobs\// {sub("/blobs/", "", $4); print $4}'; }
requests_since_mark() { tail -n +$((log_mark + 1)) "$access_log" | wc -l; }
# Waits until the access log stops growing: nginx logs a killed client's
# requests only as it notices their connections closed.
settle_log() {
  local lines=-1
  while [[ $lines != $(wc -l <"$access_log") ]]; do
    lines=$(wc -l <"$access_log")
    sleep 0.3
  done
}

sha_of() { sha256sum "$1" | cut -d' ' -f1; }

# The installed files equal the game's, byte for byte, and nothing else
# but the uninstaller and the engine's folder is there.
same_files() { # <game dir> <install dir (Linux)>
  diff -r -q --exclude=update --exclude=uninstall.exe --exclude=mine.sav --exclude=started-in.txt --exclude=game-pid.txt --exclude=stop-now "$1" "$2" >"$tmp/diff" 2>&1
}

uninstall_values() { # [key name] -> the Uninstall key (default: the first copy's) as UTF-8 text in $tmp/key.txt
  rm -f "$tmp/key.reg"
  "$run" "$build" reg export "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${1:-Quorvex}" \
    "$(winpath "$tmp/key.reg")" >/dev/null 2>&1
  if [[ -f $tmp/key.reg ]]; then iconv -f UTF-16LE -t UTF-8 "$tmp/key.reg" | tr -d '\r' >"$tmp/key.txt"; else : >"$tmp/key.txt"; fi
}

# The Uninstall keys of copies other than the first, one name a line.
other_copy_keys() {
  "$run" "$build" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null |
    tr -d '\r' | grep -oE 'Quorvex-[0-9a-f]{16}$' | sort
}

# The InstallLocation of an Uninstall key (after uninstall_values).
location_in_key() { sed -n 's/^"InstallLocation"="\(.*\)"$/\1/p' "$tmp/key.txt" | sed 's/\\\\/\\/g'; }

# The name of the Uninstall key that registers the given Windows folder; empty when none does.
key_of_location() { # <Windows folder>
  local key want
  want=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
  for key in Quorvex $(other_copy_keys); do
    uninstall_values "$key"
    [[ $(location_in_key | tr '[:upper:]' '[:lower:]') == "$want" ]] && { echo "$key"; return 0; }
  done
  return 0
}

# No copy is registered: the first copy's key and every other copy's go.
forget_registrations() {
  local key
  for key in Quorvex $(other_copy_keys); do
    "$run" "$build" reg delete "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$key" /f >/dev/null 2>&1
  done
}

# The link names the given Windows path as its target (stored as text in it).
link_starts() { # <link file> <Windows path of the game>
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read().lower()
want = sys.argv[2].lower()
sys.exit(0 if want.encode("utf-16-le") in data or want.encode("latin-1") in data else 1)
PY
}

links() { find "$(prefix)/drive_c/users" -name Quorvex.lnk 2>/dev/null | sort; }
start_menu_link() { find "$(prefix)/drive_c/users" -path '*Start Menu/Programs/Quorvex.lnk' 2>/dev/null; }
desktop_link() { find -L "$(prefix)/drive_c/users" -path '*Desktop/Quorvex.lnk' 2>/dev/null; }
roaming() { echo "$(prefix)/drive_c/users/$(id -un)/AppData/Roaming"; }

# A private Xvfb display from a range of numbers, a cleanup that stops the
# app, Wine and the display, and Wine started on it. Leaves display, xvfb_pid
# and app_pid (for the caller to set).
start_gui() { # <first display number> <last>
  display=
  for n in $(seq "$1" "$2"); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    display=:$n
    break
  done
  [[ -n $display ]] || fail "no free display number"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  app_pid=
  trap gui_cleanup EXIT
  export DISPLAY=$display QX_WINE_DISPLAY=$display
  for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
  "$run" "$build" --start >/dev/null 2>&1 || fail "no Wine prefix"
}
gui_cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  "$run" "$build" --stop >/dev/null 2>&1
  kill "$xvfb_pid" 2>/dev/null
  cleanup
}
