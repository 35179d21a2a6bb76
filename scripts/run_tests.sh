#!/usr/bin/env bash
# Runs every test of the given build configurations: ctest, then pytest under
# each interpreter the module was built for. Ends with one summary line per
# runner and fails if any runner failed.
#   usage: run_tests.sh BUILD_ROOT CONFIG...
set -uo pipefail
root="$1"; shift
jobs=$(nproc)
summary=()
failed=0

record() {  # record NAME EXIT_CODE DETAIL
  if [ "$2" -eq 0 ]; then summary+=("PASS  $1  $3"); else summary+=("FAIL  $1  $3"); failed=1; fi
}

for cfg in "$@"; do
  dir="$root/$cfg"
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  record "ctest[$cfg]" "$rc" "$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)"
  rm -f "$log"

  # The Python tests see the same simulated GPUs as the C++ tests.
  env_sim=()
  [ "$cfg" = sim ] && env_sim=(QUARN_SIM_GPUS=2)
  while read -r py; do
    [ -n "$py" ] || continue
    log=$(mktemp)
    env "${env_sim[@]}" PYQUARN_BUILD_DIR="$PWD/$dir/python" \
      "$py" -m pytest -q -p no:cacheprovider tests/python 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    [ "$rc" -eq 5 ] && rc=1  # no tests collected counts as a failure
    ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    record "pytest[$cfg,$ver]" "$rc" "$(grep -E '(passed|failed|error)' "$log" | tail -n 1)"
    rm -f "$log"
  done < "$dir/python/interpreters.txt"
done

echo
echo "==== test summary ===="
printf '%s\n' "${summary[@]}"
exit $failed
