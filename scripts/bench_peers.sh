#!/usr/bin/env bash
# Installs the peers the benchmarks compare against, only what is missing, and
# re-runs CMake's configure of the given build tree when it installed something
# (so that optional find_library / find_path calls see the new files).
# Needed by `make bench` only: bootstrap.sh and `make test` never call it.
# Idempotent and quiet when there is nothing to do.
# Usage: scripts/bench_peers.sh [BUILD_DIR]
set -euo pipefail

BUILD_DIR="${1:-}"
PY_VERSIONS="${QUARN_PY_VERSIONS:-3.8 3.9 3.10 3.11 3.12}"
installed=0

say() { echo "bench_peers: $*"; }

deb_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Installs the Debian packages given when any of them is missing.
deb_install() {
  local p missing=""
  for p in "$@"; do deb_installed "$p" || missing="$missing $p"; done
  [ -z "$missing" ] && return 0
  say "installing Debian packages:$missing"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
  installed=1
}

# The interpreter the benchmarks run Python peers with: the last line of the build
# tree's python/interpreters.txt, else the newest of PY_VERSIONS found as CMake
# finds them (pyenv first, then PATH).
bench_python() {
  local list="${BUILD_DIR:+$BUILD_DIR/python/interpreters.txt}" v c found=""
  if [ -n "$list" ] && [ -s "$list" ]; then tail -n 1 "$list"; return; fi
  for v in $PY_VERSIONS; do
    c=$(ls -d "$HOME"/.pyenv/versions/"$v".*/bin/python"$v" 2>/dev/null | sort -V | tail -n 1)
    [ -n "$c" ] || c=$(command -v "python$v" 2>/dev/null || true)
    [ -n "$c" ] && found="$c"
  done
  echo "$found"
}

# hypre's BoomerAMG (with OpenMPI) for bench/AmgPeersBench.cpp.
peer_hypre() {
  deb_install libhypre-dev
}

# pyamg for bench/amg_peers_pyamg.py.
peer_pyamg() {
  local py; py=$(bench_python)
  if [ -z "$py" ]; then say "no Python interpreter found, pyamg not installed"; return 0; fi
  "$py" -c "import pyamg, scipy" >/dev/null 2>&1 && return 0
  say "installing pyamg for $py"
  "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore pyamg scipy
  installed=1
}

peer_hypre
peer_pyamg

if [ "$installed" -eq 1 ] && [ -n "$BUILD_DIR" ] && [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  say "re-running CMake's configure in $BUILD_DIR"
  cmake "$BUILD_DIR" >/dev/null
fi
exit 0
