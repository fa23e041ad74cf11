#!/usr/bin/env bash
# A program of one's own, in a folder outside the tree, built against the
# kit as "cmake --install" puts it into a scratch prefix: the example of
# docs/hello built with find_package(Webcraft) and tested with its harness
# test, built once more with pkg-config alone, and served by the installed
# webcraft-serve.
#   kit_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_serve.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/webcraft-kit-XXXXXX")
cleanup() {
  kill_installed_serve
  rm -rf "$work"
}
trap cleanup EXIT

# The code that a start runs lies at the front of the program, in the
# block that the kit's layout script makes: the loading of a profile and
# the translation of a CGI request alike.
laid_out_for_starts() {
  local program=$1 block start size function at
  block=$(readelf -SW "$program" | sed 's/^ *\[ *[0-9]*\]//' | awk '$1 == ".text.start" {print $3, $5}')
  [[ -n $block ]] || return 1
  read -r start size <<<"$block"
  for function in LoadRequest WriteGatewayRequest; do
    at=$(nm "$program" | awk -v f="$function" '$3 ~ f {print $1; exit}')
    [[ -n $at ]] || return 1
    ((16#$at >= 16#$start && 16#$at < 16#$start + 16#$size)) || return 1
  done
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }

cp -r "$here/../docs/hello" "$work/hello"
"$cmake" -S "$work/hello" -B "$work/hello/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configuring hello"; }
"$cmake" --build "$work/hello/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "building hello"; }
(cd "$work/hello/build" && ctest --output-on-failure >"$work/ctest.log" 2>&1) ||
  { cat "$work/ctest.log"; fail "hello's own test"; }
program=$work/hello/build/hello
file "$program" | grep -q "statically linked" || fail "hello is not linked statically: $(file "$program")"
laid_out_for_starts "$program" || fail "hello's start is not laid out at its front"

# The same program and its test built from the pkg-config files alone.
pkgconfig=$(dirname "$(find "$prefix" -name webcraft.pc)")
by_pkg_config() {
  PKG_CONFIG_PATH=$pkgconfig pkg-config "$@" || fail "pkg-config $*"
}
mkdir "$work/by-pkg-config"
framework_flags=$(by_pkg_config --cflags --libs webcraft)
harness_flags=$(by_pkg_config --cflags --libs webcraft-testing)
{
  c++ -std=c++20 -o "$work/by-pkg-config/hello" "$work/hello/hello.cc" $framework_flags &&
    c++ -std=c++20 -o "$work/by-pkg-config/hello_test" "$work/hello/hello_test.cc" $harness_flags
} >"$work/pkg-config.log" 2>&1 || { cat "$work/pkg-config.log"; fail "building hello with pkg-config"; }
file "$work/by-pkg-config/hello" | grep -q "statically linked" ||
  fail "hello built with pkg-config is not linked statically"
laid_out_for_starts "$work/by-pkg-config/hello" ||
  fail "hello built with pkg-config has its start not laid out at its front"
"$work/by-pkg-config/hello_test" "$work/by-pkg-config/hello" || fail "hello built with pkg-config"

start_installed_serve "$work" "$prefix/bin/webcraft-serve" \
  --programs "$work/hello/build" --program-names hello
form='name=Ann+%26+Bo'
hello=$(request "POST /cgi-win/hello.exe?page=2 HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${#form}\r\n\r\n$form")
expect "hello" "$hello" "HTTP/1.1 200 OK"
expect "hello" "$hello" "<P>Hello, Ann &amp; Bo</P>"
expect "hello" "$hello" "<P>Asked for: page=2</P>"
stop_installed_serve
echo PASS
