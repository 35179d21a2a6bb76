#!/usr/bin/env bash
# Installs what the build and the tests need, and only what is missing.
# Idempotent and quiet when there is nothing to do.
set -euo pipefail

CACHE_DIR="${QUARN_CACHE_DIR:-$HOME/.cache/quarn}"
PY_VERSIONS="${QUARN_PY_VERSIONS:-3.8 3.9 3.10 3.11 3.12}"

say() { echo "bootstrap: $*"; }

# --- Debian packages ---------------------------------------------------------
# clang with its sanitizer and fuzzer runtimes and its OpenMP library builds
# the sanitize configuration of `make test`.
DEB_PACKAGES="libgoogle-glog-dev nlohmann-json3-dev pybind11-json-dev libboost-dev ninja-build ccache
              cmake g++ libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev libomp-dev"
missing=""
for p in $DEB_PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  say "installing Debian packages:$missing"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi

# --- Python interpreters -----------------------------------------------------
# Prints the path of the interpreter for one minor version, or nothing.
find_python() {
  local v="$1" c
  for c in "$HOME"/.pyenv/versions/"$v".*/bin/python"$v"; do
    [ -x "$c" ] && { echo "$c"; return; }
  done
  command -v "python$v" 2>/dev/null || true
}

for v in $PY_VERSIONS; do
  py=$(find_python "$v")
  if [ -z "$py" ]; then say "no python$v found, skipped"; continue; fi
  if ! "$py" -c "import numpy, pytest, scipy" >/dev/null 2>&1; then
    say "installing numpy, pytest, scipy for $py"
    "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore numpy pytest scipy
  fi
done

# pybind11 from pip, one copy serving every build: installed into the newest interpreter
# found. 3.0 is the last series that still supports CPython 3.8.
PYBIND_SPEC="pybind11>=2.12,<3.1"
PYBIND_PY=""
for v in $PY_VERSIONS; do p=$(find_python "$v"); [ -n "$p" ] && PYBIND_PY="$p"; done
if [ -n "$PYBIND_PY" ] && ! "$PYBIND_PY" -c "
import sys, pybind11
v = tuple(int(x) for x in pybind11.__version__.split('.')[:2])
sys.exit(0 if (2, 12) <= v < (3, 1) else 1)" >/dev/null 2>&1; then
  say "installing $PYBIND_SPEC for $PYBIND_PY"
  "$PYBIND_PY" -m pip install -q --disable-pip-version-check --root-user-action=ignore "$PYBIND_SPEC"
fi

# --- amgcl headers -----------------------------------------------------------
# amgcl is header-only and not packaged by Debian: its headers come from the
# pyamgcl source distribution, unpacked into a cache outside the source tree.
AMGCL_DIR="$CACHE_DIR/amgcl"
if [ ! -f "$AMGCL_DIR/amgcl/backend/builtin.hpp" ]; then
  say "fetching amgcl headers (pyamgcl source distribution)"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  "${PYBIND_PY:-python3}" -m pip download -q --disable-pip-version-check --no-deps --no-binary :all: -d "$tmp" pyamgcl
  archive=$(ls "$tmp"/pyamgcl-* | head -n 1)
  mkdir -p "$tmp/x"
  case "$archive" in
    *.zip) (cd "$tmp/x" && unzip -q "$archive") ;;
    *) tar -xf "$archive" -C "$tmp/x" ;;
  esac
  src=$(find "$tmp/x" -type f -path '*/amgcl/backend/builtin.hpp' | head -n 1)
  [ -n "$src" ] || { echo "bootstrap: $archive has no amgcl/backend/builtin.hpp" >&2; exit 1; }
  root=$(dirname "$(dirname "$(dirname "$src")")")
  rm -rf "$AMGCL_DIR.new"; mkdir -p "$AMGCL_DIR.new"
  cp -r "$root/amgcl" "$AMGCL_DIR.new/"
  rm -rf "$AMGCL_DIR"; mv "$AMGCL_DIR.new" "$AMGCL_DIR"
fi
exit 0
