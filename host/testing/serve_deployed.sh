#!/usr/bin/env bash
# Starts one of the configurations of host/deploy, as the guide shows it,
# for a test: in the foreground, on free loopback ports, with a private
# configuration and work folder. The paths and ports of the files are
# filled in here (an IPv6 listen left out) and nothing else is changed;
# nginx's sites go into conf.d/ beside Debian's stock site.
#
#   serve_deployed.sh KIND BIN_DIR DOCROOT WORK
#
# KIND: nginx-fcgi, nginx-fcgiwrap, nginx-two-backends, apache-cgid,
# apache-fcgi, lighttpd-cgi or lighttpd-fcgi, or, for the web server running
# the programs themselves as CGI programs, nginx-fcgiwrap-direct,
# apache-cgid-direct or lighttpd-cgi-direct. BIN_DIR holds the built programs, DOCROOT the
# documents, WORK an empty folder that is this run's. Prints "PORT n" (the
# web server's), "TEMP dir" for each folder where request directories would
# be left and,
# for two backends, "BACKEND pid" for each, then "READY"; runs until its
# standard input ends or it gets SIGTERM, and stops everything it started.
# LIGHTTPD_WORKERS, where set, is lighttpd's server.max-worker: a benchmark
# runs it as its users do, a worker per core, where the site's file keeps
# lighttpd's default of one.
set -euo pipefail
kind=$1 bin=$2 docroot=$3 work=$4
# Run as root, the programs run as another user, who must pass through.
chmod 711 "$work"
deploy=$(cd "$(dirname "$0")/../deploy" && pwd)
deadline_ms=${WEBCRAFT_TEST_DEADLINE_MS:-2000}
programs=(sample pizza varview fault)
pids=()

# Everything is started in a process group of its own (setsid), so that
# what a server forks (fcgiwrap's workers) goes with it. A second TERM (a
# caller that closes standard input and then signals) must not cut the
# stopping short and leave the servers running.
stop_all() {
  trap '' TERM INT
  trap - EXIT
  for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 -- -"$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 -- -"$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT
trap 'exit 0' TERM INT

fail() {
  echo "serve_deployed: $*" >&2
  for log in "$work"/logs/*; do [[ -s $log ]] && { echo "== $log" >&2; tail -20 "$log" >&2; }; done
  exit 1
}

# The request directories go under WEBCRAFT_TEST_TEMP_DIR when it is given
# (an empty folder of the caller's, e.g. on a tmpfs), else into the work folder.
temp=${WEBCRAFT_TEST_TEMP_DIR:-$work/temp}
mkdir -p "$work"/{docroot/cgi-win,programs,bin,logs,run} "$temp"
cp -r "$docroot"/. "$work/docroot/"
for name in "${programs[@]}"; do
  cp "$bin/$name" "$work/programs/$name"
  ln -s "$work/programs/$name" "$work/docroot/cgi-win/$name.exe"
done
cp "$bin/webcraft-cgi" "$bin/webcraft-fcgi" "$work/bin/"
# Passable but not listable: run as root, the programs run as another user.
chmod 711 "$temp"

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  fail "no free port"
}

wait_for_port() {
  local port=$1 pid=$2
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The deploy file with this run's paths and ports; a path of the installed
# layout left over means the file changed beyond what is filled in here.
fill_in() {
  local file=$1; shift
  local text
  text=$(<"$deploy/$file")
  text=${text//"/usr/share/webcraft"/"$work/docroot"}
  text=${text//"<Directory /usr/bin>"/"<Directory $work/bin>"}
  text=${text//"/usr/bin/webcraft-cgi"/"$work/bin/webcraft-cgi"}
  text=${text//"/usr/lib/webcraft/"/"$work/programs/"}
  text=${text//"/var/tmp/webcraft-cgi"/"$temp"}
  text=${text//"(sample|pizza|varview)"/"(sample|pizza|varview|fault)"}
  text=${text//"WEBCRAFT_DEADLINE_MS 30000"/"WEBCRAFT_DEADLINE_MS $deadline_ms"}
  text=${text//"\"WEBCRAFT_DEADLINE_MS\" => \"30000\""/"\"WEBCRAFT_DEADLINE_MS\" => \"$deadline_ms\""}
  text=${text//"unix:/run/webcraft-fcgi.sock"/"unix:$work/run/fcgi.sock"}
  text=${text//"unix:/run/fcgiwrap.socket"/"unix:$work/run/fcgiwrap.sock"}
  text=${text//"listen 80;"/"listen 127.0.0.1:$port;"}
  text=${text//"listen [::]:80;"/}
  while (($#)); do text=${text//"$1"/"$2"}; shift 2; done
  if grep -qE '/usr/share/|/usr/lib/webcraft|/usr/bin/|/var/tmp|unix:/run/|10\.0\.0\.|listen (\[::\]:)?80;' <<<"$text"; then
    fail "$file holds a path or address this test does not fill in"
  fi
  printf '%s\n' "$text"
}

# webcraft-fcgi on $1 (unix:PATH or 127.0.0.1:0); sets fcgi_where.
start_fcgi() {
  local listen=$1 temp=$2 log=$3
  mkdir -p "$temp"
  : > "$log"
  setsid "$work/bin/webcraft-fcgi" --listen "$listen" --programs "$work/programs" \
    --program-names "$(IFS=,; echo "${programs[*]}")" --temp-root "$temp" \
    --admin webmaster@example.org --deadline $((deadline_ms / 1000)) 2>"$log" &
  pids+=($!)
  fcgi_pid=$!
  for _ in $(seq 100); do
    fcgi_where=$(sed -n 's/^webcraft-fcgi: listening on //p' "$log" || true)
    [[ -n $fcgi_where ]] && return 0
    kill -0 "$fcgi_pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "webcraft-fcgi did not start"
}

# Debian's stock site as the nginx package enables it
# (/etc/nginx/sites-enabled/default), on this run's port: the default
# server, whose name "_" no request gives.
stock_nginx_site() {
  mkdir -p "$work/stock"
  echo "the stock site" > "$work/stock/index.nginx-debian.html"
  cat <<SITE
server {
	listen 127.0.0.1:$port default_server;
	root $work/stock;
	index index.html index.htm index.nginx-debian.html;
	server_name _;
	location / {
		try_files \$uri \$uri/ =404;
	}
}
SITE
}

# nginx as Debian installs it: the site in conf.d/ beside the stock site,
# and, started as root, workers that run as www-data.
nginx_main() {
  local site=$1 user=""
  [[ $(id -u) -eq 0 ]] && user="user www-data;"
  for file in fastcgi_params mime.types; do ln -sf "/etc/nginx/$file" "$work/run/$file"; done
  mkdir -p "$work/run/conf.d" "$work/run/sites-enabled"
  printf '%s\n' "$site" > "$work/run/conf.d/webcraft.conf"
  stock_nginx_site > "$work/run/sites-enabled/default"
  cat > "$work/run/nginx.conf" <<CONF
$user
daemon off;
worker_processes 2;
error_log $work/logs/nginx-error.log;
pid $work/run/nginx.pid;
events { worker_connections 1024; }
http {
    include mime.types;
    access_log $work/logs/nginx-access.log;
    client_body_temp_path $work/run/body;
    fastcgi_temp_path $work/run/fastcgi;
    proxy_temp_path $work/run/proxy;
    scgi_temp_path $work/run/scgi;
    uwsgi_temp_path $work/run/uwsgi;
    include conf.d/*.conf;
    include sites-enabled/*;
}
CONF
  setsid nginx -c "$work/run/nginx.conf" 2>>"$work/logs/nginx-error.log" &
  server_pid=$!
}

apache_main() {
  local site=$1 modules=$2 user=""
  # Apache will not serve as root: its children run as www-data, which
  # must then own this run's folder.
  if [[ $(id -u) -eq 0 ]]; then
    user="User www-data
Group www-data"
    chown -R www-data:www-data "$work" "$temp"
  fi
  printf '%s\n' "$site" > "$work/run/site.conf"
  {
    echo "ServerRoot /etc/apache2"
    for module in mpm_event authz_core mime dir alias env setenvif $modules; do
      echo "LoadModule ${module}_module /usr/lib/apache2/modules/mod_$module.so"
    done
    cat <<CONF
$user
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $work/run/apache.pid
Mutex file:$work/run default
<IfModule cgid_module>
ScriptSock $work/run/cgid.sock
</IfModule>
DefaultRuntimeDir $work/run
ErrorLog $work/logs/apache-error.log
LogFormat "%h \"%r\" %>s %b" plain
CustomLog $work/logs/apache-access.log plain
TypesConfig /etc/mime.types
Include $work/run/site.conf
CONF
  } > "$work/run/apache.conf"
  setsid apache2 -DFOREGROUND -f "$work/run/apache.conf" 2>>"$work/logs/apache-error.log" &
  server_pid=$!
}

# lighttpd with the site $1; the folders after it are given to its user.
lighttpd_main() {
  local site=$1 user=""
  shift
  # As Debian's own lighttpd.conf has it: started as root, lighttpd serves
  # and runs its CGI programs as www-data, which must then own this run's
  # folder.
  if [[ $(id -u) -eq 0 ]]; then
    user='server.username = "www-data"
server.groupname = "www-data"'
    # It opens its error log once it is www-data.
    touch "$work/logs/lighttpd-error.log"
    chown -R www-data:www-data "$work" "$@"
  fi
  printf '%s\n' "$site" > "$work/run/site.conf"
  local workers=""
  [[ -n ${LIGHTTPD_WORKERS:-} ]] && workers="server.max-worker = $LIGHTTPD_WORKERS"
  cat > "$work/run/lighttpd.conf" <<CONF
$user
$workers
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/logs/lighttpd-error.log"
include "$work/run/site.conf"
CONF
  setsid lighttpd -D -f "$work/run/lighttpd.conf" 2>>"$work/logs/lighttpd-error.log" &
  server_pid=$!
}

# The site's configuration, filled in, in $site.
fill_in_site() {
  case $kind in
    nginx-fcgi) site=$(fill_in nginx/webcraft-fcgi.conf) ;;
    nginx-two-backends)
      site=$(fill_in nginx/webcraft-fcgi-upstream.conf \
        10.0.0.11:9000 "$backend1" 10.0.0.12:9000 "$backend2") ;;
    nginx-fcgiwrap) site=$(fill_in nginx/webcraft-cgi-fcgiwrap.conf) ;;
    apache-cgid) site=$(fill_in apache/webcraft-cgi.conf) ;;
    apache-fcgi) site=$(fill_in apache/webcraft-fcgi.conf 127.0.0.1:9000 "$fcgi_where") ;;
    lighttpd-cgi) site=$(fill_in lighttpd/webcraft-cgi.conf) ;;
    lighttpd-fcgi) site=$(fill_in lighttpd/webcraft-fcgi.conf "/run/webcraft-fcgi.sock" "$work/run/fcgi.sock") ;;
    # The programs make their request folders under TMPDIR.
    nginx-fcgiwrap-direct)
      site=$(fill_in nginx/webcraft-direct-fcgiwrap.conf "fastcgi_pass unix:$work/run/fcgiwrap.sock;" \
        "fastcgi_param TMPDIR $temp; fastcgi_pass unix:$work/run/fcgiwrap.sock;") ;;
    apache-cgid-direct)
      site=$(fill_in apache/webcraft-direct.conf "LimitRequestBody" "SetEnv TMPDIR $temp
LimitRequestBody") ;;
    lighttpd-cgi-direct)
      site=$(fill_in lighttpd/webcraft-direct.conf '"SERVER_ADMIN" =>' "\"TMPDIR\" => \"$temp\", \"SERVER_ADMIN\" =>") ;;
    *) fail "unknown configuration $kind" ;;
  esac
}

start_server() {
  fill_in_site || exit 1
  case $kind in
    nginx-*) nginx_main "$site" ;;
    apache-cgid | apache-cgid-direct) apache_main "$site" cgid ;;
    apache-fcgi) apache_main "$site" "proxy proxy_fcgi" ;;
    lighttpd-cgi | lighttpd-cgi-direct) lighttpd_main "$site" "$temp" ;;
    # webcraft-fcgi keeps its request directories to itself.
    lighttpd-fcgi) lighttpd_main "$site" ;;
  esac
  pids+=("$server_pid")
}

temp_to_check=$temp
case $kind in
  nginx-fcgi | lighttpd-fcgi)
    start_fcgi "unix:$work/run/fcgi.sock" "$temp" "$work/logs/fcgi.log"
    temp_to_check=$temp/webcraft-fcgi-$(id -u) ;;
  apache-fcgi)
    start_fcgi 127.0.0.1:0 "$temp" "$work/logs/fcgi.log"
    temp_to_check=$temp/webcraft-fcgi-$(id -u) ;;
  nginx-two-backends)
    start_fcgi 127.0.0.1:0 "$temp/1" "$work/logs/fcgi1.log"
    backend1=$fcgi_where backend1_pid=$fcgi_pid
    start_fcgi 127.0.0.1:0 "$temp/2" "$work/logs/fcgi2.log"
    backend2=$fcgi_where backend2_pid=$fcgi_pid
    temp_to_check="$temp/1/webcraft-fcgi-$(id -u) $temp/2/webcraft-fcgi-$(id -u)" ;;
  nginx-fcgiwrap | nginx-fcgiwrap-direct)
    setsid fcgiwrap -c 4 -s "unix:$work/run/fcgiwrap.sock" 2>"$work/logs/fcgiwrap.log" &
    pids+=($!)
    # As Debian's fcgiwrap.socket makes it: nginx's workers may connect.
    if [[ $(id -u) -eq 0 ]]; then
      for _ in $(seq 100); do [[ -S $work/run/fcgiwrap.sock ]] && break; sleep 0.05; done
      chown www-data:www-data "$work/run/fcgiwrap.sock"
    fi ;;
esac

# A port another test took in the meantime fails the start: take another.
started=
for _ in 1 2 3 4 5; do
  port=$(free_port)
  start_server
  if wait_for_port "$port" "$server_pid"; then started=1; break; fi
  kill -- -"$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
done
[[ -n $started ]] || fail "$kind did not start"

echo "PORT $port"
for dir in $temp_to_check; do echo "TEMP $dir"; done
if [[ $kind == nginx-two-backends ]]; then
  echo "BACKEND $backend1_pid"
  echo "BACKEND $backend2_pid"
fi
echo "READY"
# Until the test lets go: its end of standard input closes. A caller that
# also signals, as it closes, must find the stopping under way and the
# signal ignored, not end the stopping before it has begun.
while read -r _; do :; done
trap '' TERM INT
