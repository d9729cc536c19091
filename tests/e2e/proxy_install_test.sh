#!/usr/bin/env bash
# Silent installs under Wine through a real HTTP proxy (tinyproxy on
# 127.0.0.1): set in the prefix's user settings, then in HTTPS_PROXY; the
# proxy's log shows the CONNECT of each; a proxy that asks for credentials
# fails the install with its message, and credentials in the URL pass it.
#   proxy_install_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
# PREFIX_DIR holds this test's own Wine prefix, whose proxy setting no other
# test may see.
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1
rm -rf "$(cdrive 'C:\qx-proxy')"

proxy_pids=()
stop_proxies() {
  for pid in "${proxy_pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  cleanup
}
trap stop_proxies EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
start_proxy() { # <name> [BasicAuth line]; sets <name>_port
  local name=$1 port
  port=$(free_port)
  cat >"$tmp/$name.conf" <<EOF
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$tmp/$name.log"
LogLevel Connect
MaxClients 100
Allow 127.0.0.1
DisableViaHeader Yes
${2:-# open to all}
EOF
  tinyproxy -d -c "$tmp/$name.conf" </dev/null >"$tmp/$name.out" 2>&1 &
  proxy_pids+=($!)
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
  printf -v "${name}_port" '%s' "$port"
}
connects() { grep -c "Request (file descriptor [0-9]*): CONNECT 127.0.0.1:$server_port " "$tmp/$1.log" 2>/dev/null; }

settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
# WinHttpGetIEProxyConfigForCurrentUser reads the binary DefaultConnectionSettings
# (Wine reads nothing else); the settings page writes ProxyEnable, ProxyServer
# and ProxyOverride beside it.
set_windows_proxy() { # <host:port> | ""
  local blob
  blob=$(python3 -c '
import struct, sys
proxy, bypass = sys.argv[1].encode(), b""
flags = 3 if proxy else 1  # direct, plus proxy when one is set
print((struct.pack("<III", 0x46, 1, flags) + struct.pack("<I", len(proxy)) + proxy +
       struct.pack("<I", len(bypass)) + bypass + bytes(36)).hex())' "$1")
  "$run" "$build" reg add "$settings\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1 &&
    "$run" "$build" reg add "$settings" /v ProxyEnable /t REG_DWORD /d "$([[ -n $1 ]] && echo 1 || echo 0)" /f >/dev/null 2>&1 &&
    "$run" "$build" reg add "$settings" /v ProxyServer /d "$1" /f >/dev/null 2>&1 &&
    "$run" "$build" reg add "$settings" /v ProxyOverride /d "" /f >/dev/null 2>&1 || fail "cannot write the proxy setting"
}

make_key
start_server
server_port=${base_url##*:}
make_game "$tmp/game" 2 5
publish "$tmp/game" 1.0.0
start_proxy open
start_proxy guarded "BasicAuth quorvex proxy-secret"
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy NO_PROXY no_proxy

echo "== through the proxy of the Windows settings"
set_windows_proxy "127.0.0.1:$open_port"
dir='C:\qx-proxy\Registry'
mark_log
setup --silent --no-desktop --no-start-menu --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.0 into $dir"$'\n'"Quorvex 1.0.0 was installed in $dir" ""
same_files "$tmp/game" "$(cdrive "$dir")" || fail "installed files differ: $(cat "$tmp/diff")"
[[ $(connects open) -ge 1 ]] || fail "the proxy saw no CONNECT: $(cat "$tmp/open.log")"
[[ $(blobs_fetched | wc -l) -gt 3 ]] || fail "no blobs came through the proxy"
set_windows_proxy ""

echo "== through HTTPS_PROXY"
before=$(connects open)
dir='C:\qx-proxy\Environment'
HTTPS_PROXY="http://127.0.0.1:$open_port" setup --silent --no-desktop --no-start-menu --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.0 into $dir"$'\n'"Quorvex 1.0.0 was installed in $dir" ""
same_files "$tmp/game" "$(cdrive "$dir")" || fail "installed files differ: $(cat "$tmp/diff")"
[[ $(connects open) -gt $before ]] || fail "no new CONNECT in the proxy's log"

echo "== a proxy that asks for credentials"
HTTPS_PROXY="http://127.0.0.1:$guarded_port" setup --silent --no-desktop --no-start-menu --dir 'C:\qx-proxy\Guarded'
[[ $rc -eq 1 && $err == *"the proxy 127.0.0.1:$guarded_port asks for a user name and password"* ]] ||
  fail "expected the proxy's refusal: exit $rc, stdout [$out], stderr [$err]"
dir='C:\qx-proxy\Guarded'
HTTPS_PROXY="http://quorvex:proxy-secret@127.0.0.1:$guarded_port" setup --silent --no-desktop --no-start-menu --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.0 into $dir"$'\n'"Quorvex 1.0.0 was installed in $dir" ""
[[ $(connects guarded) -ge 1 ]] || fail "the guarded proxy saw no CONNECT"

echo "ok"
