#!/usr/bin/env bash
# The Debian package as a site gets it: made by CPack from this build,
# unpacked into a scratch root with dpkg -x, its units naming files that are
# in it, and its own webcraft-serve serving the pages and an order from the
# installed files, with nothing but a port and a temp root given.
#   deb_install_test.sh CPACK BUILD_DIR SYSTEMD_ANALYZE [FILE...]
# Each FILE is one more path that this build's package must hold.
set -euo pipefail
cpack=$1 build=$2 systemd_analyze=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/webcraft-package-XXXXXX")
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(echo "$work"/package/webcraft_*.deb)
[[ -f $deb ]] || fail "no package in $work/package"

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libmicrohttpd* && $depends == *libc6* ]] || fail "Depends: $depends"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv)
for script in postinst prerm postrm; do
  grep -q "^-rwxr-xr-x .* \./$script\$" <<<"$control" || fail "no executable $script in: $control"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" | sh -n || fail "$script is no shell script"
done

root=$work/root
dpkg -x "$deb" "$root"
for file in usr/bin/webcraft-serve usr/bin/webcraft-cgi \
            usr/lib/webcraft/pizza usr/lib/webcraft/varview usr/lib/webcraft/sample \
            usr/share/webcraft/index.htm usr/share/webcraft/varview.htm \
            usr/share/doc/webcraft/deploy.md usr/lib/systemd/system/webcraft-serve.service "$@"; do
  [[ -e $root/$file ]] || fail "the package has no /$file"
done
stray=$(cd "$root" && find . -mindepth 1 -maxdepth 2 | grep -vxE '\./usr|\./usr/(bin|lib|share)' || true)
[[ -z $stray ]] || fail "files outside /usr/bin, /usr/lib and /usr/share: $stray"

# Every absolute path a unit names must be in the package; systemd checks
# the rest of each unit, on a copy whose paths lead into the scratch root.
mkdir "$work/units"
for unit in "$root"/usr/lib/systemd/system/*; do
  for path in $(grep -v '^#' "$unit" | grep -o ' /[^ ]*\|=/[^ ]*' | grep -v '^=/run/' | tr -d ' ='); do
    [[ -e $root$path ]] || fail "$(basename "$unit") names $path, which the package lacks"
  done
  sed "s| /usr/| $root/usr/|g; s|=/usr/|=$root/usr/|g" "$unit" >"$work/units/$(basename "$unit")"
done
"$systemd_analyze" verify "$work"/units/* >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; fail "systemd-analyze verify"; }
[[ ! -s $work/verify.log ]] || { cat "$work/verify.log"; fail "systemd-analyze has complaints"; }

# Never as root, as under its unit: from root, as nobody, which must be able
# to reach the installed files and its temp root.
as_user=() server_uid=$(id -u)
mkdir -m 700 "$work/tmp"
if [[ $server_uid -eq 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  server_uid=$(id -u nobody)
  chmod 711 "$work"
  chown nobody:nogroup "$work/tmp"
fi
"${as_user[@]}" "$root/usr/bin/webcraft-serve" --listen 127.0.0.1:0 --temp-root "$work/tmp" \
  2>"$work/serve.log" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/serve.log")
  [[ -n $port ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $port ]] || { cat "$work/serve.log"; fail "the installed webcraft-serve did not start"; }

request() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%b' "$1" >&3
  timeout 10 cat <&3
  exec 3<&-
}
expect() {
  local what=$1 response=$2 pattern=$3
  grep -qF -- "$pattern" <<<"$response" || fail "$what: no \"$pattern\" in: $response"
}

index=$(request 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n')
expect "index page" "$index" "HTTP/1.1 200 OK"
expect "index page" "$index" "/cgi-win/pizza.exe"
usage=$(request 'GET /varview.htm HTTP/1.0\r\nHost: localhost\r\n\r\n')
expect "varview usage page" "$usage" "HTTP/1.1 200 OK"
order='name=Ann&address=1+Main+St&phone=555&city=Springfield&topping=pepperoni&topping=sausage'
ordered=$(request "POST /cgi-win/pizza.exe HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${#order}\r\n\r\n$order")
expect "order" "$ordered" "HTTP/1.1 200 OK"
expect "order" "$ordered" "pepperoni, sausage"

[[ -d $work/tmp/webcraft-serve-$server_uid ]] ||
  fail "webcraft-serve made no folder of its user's in its temp root: $(ls "$work/tmp")"

kill "$pid"
wait "$pid" || fail "webcraft-serve did not end cleanly on SIGTERM"
pid=
echo PASS
