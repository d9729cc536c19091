#!/usr/bin/env bash
# Real servers on 127.0.0.1 for the network tests, made fresh for a test run:
#   servers.sh start DIR [BIG_MIB]   certificates, content, nginx and an old-TLS server
#   servers.sh stop DIR
# nginx listens with plain HTTP, with HTTPS for localhost (certificate of a
# test CA), with a certificate for another host name, with an expired one and
# with HTTPS that closes idle connections after 300 ms (HTTPS for localhost
# also on [::1], and /slow/ on it sends 1 KiB a second);
# `openssl s_server` offers TLS 1.0/1.1 only; tinyproxy runs twice, open and
# asking for user "quorvex" with password "proxy-secret" (logs/proxy*.log). DIR/servers.env tells the
# tests (of both builds) the ports and files, one key=value a line. Tests
# may put their own content below DIR/www.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n $cmd && -n $dir ]] || { echo "usage: servers.sh start|stop DIR [BIG_MIB]" >&2; exit 2; }

# Alive and not a zombie waiting for a parent that does not reap it.
running() { [[ -n $1 && -e /proc/$1 ]] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

if [[ $cmd == stop ]]; then
  pids=()
  for f in "$dir/nginx.pid" "$dir/s_server.pid" "$dir/proxy.pid" "$dir/proxy_auth.pid"; do
    [[ -f $f ]] || continue
    pid=$(cat "$f")
    rm -f "$f"
    running "$pid" && kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do running "$pid" || break; sleep 0.05; done
  done
  exit 0
fi
[[ $cmd == start ]] || { echo "servers.sh: unknown command $cmd" >&2; exit 2; }
big_mib=${3:-4}

# A leftover run of the same folder goes first.
"$0" stop "$dir" || true
rm -rf "$dir"
mkdir -p "$dir"/{www,certs,logs,tmp}
dir=$(cd "$dir" && pwd)
chmod 755 "$dir" "$dir/www"

# Certificates: a test CA; localhost, another host name and an expired
# localhost one, all signed by it and checked by their SAN.
(
  cd "$dir/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 \
    -subj "/CN=Quorvex test CA" -keyout ca.key -out ca.pem 2>/dev/null
  : > index.txt
  echo 1000 > serial
  cat > ca.cnf <<EOF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = ./index.txt
new_certs_dir = .
serial = ./serial
certificate = ./ca.pem
private_key = ./ca.key
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
EOF
  sign() { # <name> <san> <start> <end>
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
      -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" > "$1.ext"
    openssl ca -batch -notext -config ca.cnf -extfile "$1.ext" -startdate "$3" -enddate "$4" \
      -in "$1.csr" -out "$1.pem" 2>/dev/null
  }
  now=$(date -u +%s)
  start=$(date -u -d "@$((now - 86400))" +%Y%m%d%H%M%SZ)
  end=$(date -u -d "@$((now + 2 * 86400))" +%Y%m%d%H%M%SZ)
  sign localhost "DNS:localhost,IP:127.0.0.1,IP:::1" "$start" "$end"
  sign other "DNS:other.invalid" "$start" "$end"
  sign expired "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20200201000000Z
)

# Content: a small text, a 4 KiB body and a big body of random bytes.
printf 'hello from nginx\n' > "$dir/www/small.txt"
head -c 4096 /dev/urandom > "$dir/www/4k.bin"
head -c "$((big_mib * 1048576))" /dev/urandom > "$dir/www/big.bin"
chmod -R a+rX "$dir/www"

# A random port nobody answers on; a race with another program only costs
# one more attempt below.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
wait_port() { # <port> <pid>
  for _ in $(seq 100); do
    kill -0 "$2" 2>/dev/null || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}

# A master running as root hands requests to www-data workers, which cannot
# enter private temp folders; keep the workers as the caller instead.
user_line=
[[ $(id -u) -eq 0 ]] && user_line="user root;"

tls_server() { # <port> <cert name> [extra directives]
  cat <<EOF
  server {
    listen 127.0.0.1:$1 ssl;
    ${3:-}
    ssl_certificate $dir/certs/$2.pem;
    ssl_certificate_key $dir/certs/$2.key;
    root $dir/www;
    location = /conn { return 200 "\$connection \$connection_requests\n"; }
  }
EOF
}

started=
for attempt in 1 2 3 4 5; do
  http=$(free_port); https=$(free_port); other=$(free_port); expired=$(free_port); old=$(free_port)
  short=$(free_port)
  cat > "$dir/nginx.conf" <<EOF
$user_line
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  log_format qx '\$connection \$connection_requests \$request_method \$uri \$status \$body_bytes_sent';
  access_log $dir/logs/access.log qx;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  sendfile on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$http;
    root $dir/www;
    location = /conn { return 200 "\$connection \$connection_requests\n"; }
  }
$(tls_server "$https" localhost "listen [::1]:$https ssl; location /slow/ { alias $dir/www/; limit_rate 1k; }")
$(tls_server "$other" other)
$(tls_server "$expired" expired)
$(tls_server "$short" localhost "keepalive_timeout 300ms;")
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" || continue
  for _ in $(seq 40); do [[ -s $dir/nginx.pid ]] && break; sleep 0.05; done
  nginx_pid=$(cat "$dir/nginx.pid" 2>/dev/null || true)
  [[ -n $nginx_pid ]] && wait_port "$http" "$nginx_pid" && wait_port "$expired" "$nginx_pid" || {
    "$0" stop "$dir"; continue; }

  # Only TLS 1.0 and 1.1, which need the lowest security level of OpenSSL 3.
  setsid openssl s_server -accept "127.0.0.1:$old" -cert "$dir/certs/localhost.pem" \
    -key "$dir/certs/localhost.key" -no_tls1_2 -no_tls1_3 -cipher 'DEFAULT:@SECLEVEL=0' -www \
    </dev/null >"$dir/logs/s_server.log" 2>&1 &
  echo $! > "$dir/s_server.pid"
  wait_port "$old" "$(cat "$dir/s_server.pid")" || { "$0" stop "$dir"; continue; }

  # Two HTTP proxies; without ConnectPort lines any port may be tunnelled.
  proxy=$(free_port); proxy_auth=$(free_port)
  for which in proxy proxy_auth; do
    port=$proxy auth="# open to all"
    [[ $which == proxy_auth ]] && port=$proxy_auth auth="BasicAuth quorvex proxy-secret"
    cat > "$dir/$which.conf" <<EOF
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$dir/logs/$which.log"
LogLevel Connect
MaxClients 100
Allow 127.0.0.1
DisableViaHeader Yes
$auth
EOF
    setsid tinyproxy -d -c "$dir/$which.conf" </dev/null >"$dir/logs/$which.out" 2>&1 &
    echo $! > "$dir/$which.pid"
  done
  wait_port "$proxy" "$(cat "$dir/proxy.pid")" && wait_port "$proxy_auth" "$(cat "$dir/proxy_auth.pid")" ||
    { "$0" stop "$dir"; continue; }
  started=1
  break
done
if [[ -z $started ]]; then
  echo "servers.sh: the servers did not start" >&2
  cat "$dir/logs/error.log" "$dir/logs/s_server.log" "$dir/logs/"proxy*.out >&2 2>/dev/null || true
  exit 1
fi

cat > "$dir/servers.env" <<EOF
http_port=$http
https_port=$https
other_host_port=$other
expired_port=$expired
old_tls_port=$old
short_keepalive_port=$short
proxy_port=$proxy
proxy_auth_port=$proxy_auth
proxy_log=$dir/logs/proxy.log
proxy_auth_log=$dir/logs/proxy_auth.log
ca_file=$dir/certs/ca.pem
www=$dir/www
big_size=$(stat -c %s "$dir/www/big.bin")
big_sha256=$(sha256sum "$dir/www/big.bin" | cut -c1-64)
EOF
