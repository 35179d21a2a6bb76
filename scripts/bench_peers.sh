#!/usr/bin/env bash
# The peers the benchmarks compare against, installed when missing; for
# `make bench` only (`make test` never needs them). Prints, as its last line,
# the Python interpreter that has them:
#   SciPy (scipy.io.mmread), beside bench/ReadBench.cpp.
# QUARN_BENCH_PYTHON chooses the interpreter; otherwise the newest of
# QUARN_PY_VERSIONS found (pyenv first, then PATH), else python3.
set -euo pipefail

PY_VERSIONS="${QUARN_PY_VERSIONS:-3.8 3.9 3.10 3.11 3.12}"
say() { echo "bench_peers: $*" >&2; }

find_python() {
  local v="$1" c
  for c in "$HOME"/.pyenv/versions/"$v".*/bin/python"$v"; do
    [ -x "$c" ] && { echo "$c"; return; }
  done
  command -v "python$v" 2>/dev/null || true
}

py="${QUARN_BENCH_PYTHON:-}"
if [ -z "$py" ]; then
  for v in $PY_VERSIONS; do p=$(find_python "$v"); [ -n "$p" ] && py="$p"; done
fi
[ -n "$py" ] || py=$(command -v python3)

if ! "$py" -c "import scipy.io" >/dev/null 2>&1; then
  say "installing scipy for $py"
  "$py" -m pip install -q --disable-pip-version-check --root-user-action=ignore scipy >&2
fi
echo "$py"
