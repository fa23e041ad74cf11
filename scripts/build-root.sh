# Sourced by run.sh and test.sh from the checkout's top folder: sets `build`
# to the folder that holds the build trees.
#
# Started as root, the server runs the programs as the user nobody, who must
# reach them, their Wine prefix and the tests' files. A checkout that nobody
# cannot pass (a root user's clone under /root, mode 0700) keeps its build
# trees in a folder of their own under /var/tmp instead, which `build` in the
# checkout then points to, so that the paths the README gives still hold.
# Nothing of the checkout is opened to anyone.

webcraft_build_root() {
  if [[ $(id -u) -ne 0 ]] || runuser -u nobody -- test -e "$PWD/CMakeLists.txt" 2>/dev/null; then
    echo "$PWD/build"
    return
  fi
  if [[ -L build ]]; then
    readlink -f build
    return
  fi
  local outside
  outside="/var/tmp/webcraft-build-$(printf '%s' "$PWD" | sha256sum | cut -c1-16)"
  install -d -m 0711 "$outside"
  if [[ -e build ]]; then
    echo "note: the user nobody cannot reach $PWD/build; building in $outside instead" >&2
  else
    ln -s "$outside" build
  fi
  echo "$outside"
}

build=$(webcraft_build_root)
