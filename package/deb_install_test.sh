#!/usr/bin/env bash
# The Debian packages as a site gets them: made by CPack from this build,
# passed by lintian without an error or a warning, the server package
# unpacked into a scratch root with dpkg -x, its units naming files that are
# in it, and its own webcraft-serve serving the pages and an order from the
# installed files, with nothing but a port and a temp root given.
# Its logrotate file rotates that server's access log.
#   deb_install_test.sh CPACK BUILD_DIR SYSTEMD_ANALYZE LINTIAN LOGROTATE [FILE...]
# Each FILE is one more path that this build's package must hold.
set -euo pipefail
cpack=$1 build=$2 systemd_analyze=$3 lintian=$4 logrotate=$5
shift 5
source "$(dirname "$0")/installed_serve.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/webcraft-package-XXXXXX")
cleanup() {
  kill_installed_serve
  rm -rf "$work"
}
trap cleanup EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(echo "$work"/package/webcraft_*.deb)
[[ -f $deb ]] || fail "no package in $work/package"
dev_deb=$(echo "$work"/package/webcraft-dev_*.deb)
[[ -f $dev_deb ]] || fail "no webcraft-dev package in $work/package"

# Overrides stand only for deliberate choices, each with its reason beside it.
"$lintian" --fail-on error,warning "$deb" "$dev_deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
! grep -E '^[EW]: ' "$work/lintian.log" || fail "lintian has complaints"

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
            usr/share/doc/webcraft/deploy.md usr/lib/systemd/system/webcraft-serve.service \
            usr/share/man/man1/webcraft-serve.1.gz usr/share/man/man1/webcraft-cgi.1.gz \
            etc/logrotate.d/webcraft "$@"; do
  [[ -e $root/$file ]] || fail "the package has no /$file"
done
stray=$(cd "$root" && find . -mindepth 1 -maxdepth 2 |
         grep -vxE '\./usr|\./usr/(bin|lib|share)|\./etc|\./etc/logrotate\.d' || true)
[[ -z $stray ]] || fail "files outside /usr/bin, /usr/lib, /usr/share and /etc/logrotate.d: $stray"
# Every file in /etc is the site's to change, and an upgrade keeps its changes.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/logrotate.d/webcraft ||
  fail "/etc/logrotate.d/webcraft is no conffile"

# Each server's manual page holds every flag and setting its --help names.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  server=$(basename "$page" .1.gz)
  text=$(zcat "$page" | sed 's/\\-/-/g')
  for name in $("$root/usr/bin/$server" --help | grep -oE -- '--[a-z][a-z-]*|WEBCRAFT_[A-Z_]+' | sort -u); do
    grep -qF -- "$name" <<<"$text" || fail "the manual page of $server lacks $name"
  done
done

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

start_installed_serve "$work" "$root/usr/bin/webcraft-serve" --access-log "$work/log/access.log"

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

# The package's logrotate file, on this server's log: its signal to the unit
# goes to this server instead.
sed "s|/var/log/webcraft-serve/|$work/log/|; s|systemctl kill .*webcraft-serve.service|kill -HUP $pid|" \
  "$root/etc/logrotate.d/webcraft" >"$work/logrotate.conf"
grep -q "kill -HUP $pid" "$work/logrotate.conf" || fail "the logrotate file signals no server: $(cat "$work/logrotate.conf")"
"$logrotate" --force --state "$work/logrotate.state" "$work/logrotate.conf" ||
  fail "logrotate on the package's file"
request 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n' >/dev/null
for _ in $(seq 50); do [[ -s $work/log/access.log ]] && break; sleep 0.1; done
grep -q '"GET / HTTP/1.0" 200' "$work/log/access.log" || fail "no line in the reopened log"
grep -q '"POST /cgi-win/pizza.exe HTTP/1.0" 200' "$work/log/access.log.1" ||
  fail "the rotated log lacks the order: $(ls "$work/log")"

stop_installed_serve
echo PASS
