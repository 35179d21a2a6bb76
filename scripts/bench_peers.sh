#!/usr/bin/env bash
# The peers the benchmarks compare against, installed when missing; for
# `make bench` only (bootstrap.sh and `make test` never need them):
#   SciPy (scipy.io.mmread), beside bench/ReadBench.cpp;
#   hypre (libhypre-dev, with OpenMPI) and pyamg, beside bench/AmgPeersBench.cpp;
#   pyamg also writes the matrices of bench/AmgProblemSetBench.cpp (its gallery
#   and example matrices, at bench time).
# Prints, as its last line, the Python interpreter that has the Python peers;
# every other message goes to standard error. Idempotent.
# Usage: scripts/bench_peers.sh [BUILD_DIR]
#   BUILD_DIR: the tree the benchmarks are built in. When something was
#   installed and that tree is configured, CMake's configure runs again there,
#   so that its optional find_library / find_path calls see the new files.
# The interpreter: QUARN_BENCH_PYTHON when set; else the last line of
# BUILD_DIR/python/interpreters.txt (the newest the modules were built for);
# else the newest of QUARN_PY_VERSIONS found (pyenv first, then PATH); else python3.
set -euo pipefail

BUILD_DIR="${1:-}"
PY_VERSIONS="${QUARN_PY_VERSIONS:-3.8 3.9 3.10 3.11 3.12}"
installed=0

say() { echo "bench_peers: $*" >&2; }

find_python() {
  local v="$1" c
  for c in "$HOME"/.pyenv/versions/"$v".*/bin/python"$v"; do
    [ -x "$c" ] && { echo "$c"; return; }
  done
  command -v "python$v" 2>/dev/null || true
}

bench_python() {
  local list="${BUILD_DIR:+$BUILD_DIR/python/interpreters.txt}" v p py="${QUARN_BENCH_PYTHON:-}"
  if [ -z "$py" ] && [ -n "$list" ] && [ -s "$list" ]; then py=$(tail -n 1 "$list"); fi
  if [ -z "$py" ]; then
    for v in $PY_VERSIONS; do p=$(find_python "$v"); [ -n "$p" ] && py="$p"; done
  fi
  [ -n "$py" ] || py=$(command -v python3)
  echo "$py"
}

# Installs the Debian packages given when any of them is missing.
deb_install() {
  local p missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  say "installing Debian packages:$missing"
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
  installed=1
}

# Installs the pip packages given into the interpreter when `import module` fails.
pip_install() {
  local module="$1"; shift
  "$PY" -c "import $module" >/dev/null 2>&1 && return 0
  say "installing $* for $PY"
  "$PY" -m pip install -q --disable-pip-version-check --root-user-action=ignore "$@" >&2
  installed=1
}

peer_scipy() { pip_install scipy.io scipy; }
peer_pyamg() { pip_install pyamg pyamg; }
peer_hypre() { deb_install libhypre-dev; }

PY=$(bench_python)
peer_scipy
peer_pyamg
peer_hypre

if [ "$installed" -eq 1 ] && [ -n "$BUILD_DIR" ] && [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
  say "re-running CMake's configure in $BUILD_DIR"
  cmake "$BUILD_DIR" >/dev/null
fi
echo "$PY"
