#!/usr/bin/env bash
# webcraft-cgi under lighttpd's mod_cgi, the way a site would set it up: every
# "*.exe" under the document root is handed to the adapter as its
# interpreter. A posted form must reach the program and its answer the
# client, a redirect must stay a redirect, and no request directory may stay.
set -euo pipefail
adapter=$(realpath "$1")
pizza=${2:-}  # the pizza program, when this build has one
work=$(mktemp -d /tmp/webcraft-lighttpd-XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [[ -n ${KEEP:-} ]] && cat "$work/error.log"; rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/docroot/cgi-win" "$work/root"
chmod 700 "$work/root"
# Started as root, the adapter runs the programs as nobody, who must reach
# them; the shell scripts need the system's programs. A sanitizer build's
# programs also read /proc and reserve far more address space than a
# program may have by default.
chmod 711 "$work"
program_reads=/usr:/etc
environment=
if [[ -n ${WEBCRAFT_SANITIZED:-} ]]; then
  program_reads+=:/proc
  environment=', "WEBCRAFT_MAX_ADDRESS_SPACE" => "0"'
fi

cat > "$work/docroot/cgi-win/echo.exe" <<'PROGRAM'
#!/bin/sh
value() { sed -n "s/^$1=//p" "$2" | tr -d '\r'; }
out=$(value 'Output File' "$1")
printf 'Content-type: text/plain\r\n\r\nname=%s path=%s' \
  "$(value name "$1")" "$(value 'Logical Path' "$1")" > "$out"
PROGRAM
cat > "$work/docroot/cgi-win/redirect.exe" <<'PROGRAM'
#!/bin/sh
out=$(sed -n 's/^Output File=//p' "$1" | tr -d '\r')
printf 'Location: /varview.htm\r\n\r\n' > "$out"
PROGRAM
if [[ -n $pizza ]]; then cp "$pizza" "$work/docroot/cgi-win/pizza.exe"; fi
chmod 755 "$work/docroot/cgi-win/"*.exe

# A free port: lighttpd cannot report one it chose itself.
start_server() {
  local port=$1
  cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/docroot"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
server.modules = ("mod_cgi", "mod_setenv")
cgi.assign = (".exe" => "$adapter")
setenv.add-environment = ("WEBCRAFT_TEMP_ROOT" => "$work/root",
                          "WEBCRAFT_PROGRAM_READS" => "$program_reads"$environment)
CONF
  # A port something else answers on is not free, and would pass for ours.
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 1; fi
  lighttpd -D -f "$work/lighttpd.conf" &
  pid=$!
  for _ in $(seq 50); do
    # Answering, and still running: a lighttpd that lost the port ends.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      sleep 0.2
      kill -0 "$pid" 2>/dev/null && return 0
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  return 1
}
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  if start_server "$port"; then break; fi
done
[[ -n $pid ]] || { echo "lighttpd did not start"; cat "$work/error.log" || true; exit 1; }

request() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%b' "$1" >&3
  cat <&3
  exec 3<&-
}
expect() {
  local what=$1 response=$2 pattern=$3
  if ! grep -qF -- "$pattern" <<<"$response"; then
    echo "FAIL: $what: no \"$pattern\" in:"; echo "$response"; exit 1
  fi
}

posted=$(request 'POST /cgi-win/echo.exe/some/where HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\nname=Ann+Lee')
expect "posted form" "$posted" "HTTP/1.0 200 OK"
expect "posted form" "$posted" "name=Ann Lee path=/some/where"
redirected=$(request 'GET /cgi-win/redirect.exe HTTP/1.0\r\nHost: localhost\r\n\r\n')
expect "redirect" "$redirected" "HTTP/1.0 302"
expect "redirect" "$redirected" "Location: /varview.htm"

if [[ -n $pizza ]]; then
  order='name=Ann&address=1+Main+St&phone=555&city=Springfield&topping=pepperoni&topping=sausage'
  ordered=$(request "POST /cgi-win/pizza.exe HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${#order}\r\n\r\n$order")
  expect "pizza order" "$ordered" "HTTP/1.0 200 OK"
  expect "pizza order" "$ordered" "pepperoni, sausage"
fi

# The client may have its answer a moment before the adapter has cleaned up.
for _ in $(seq 30); do
  [[ -z $(ls -A "$work/root") ]] && break
  sleep 0.1
done
if [[ -n $(ls -A "$work/root") ]]; then
  echo "FAIL: request directories left behind:"; ls -la "$work/root"; exit 1
fi
echo "PASS"
