#!/usr/bin/env bash
# Runs every test of the given build configurations: ctest, then pytest under
# each interpreter the module was built for, and for sim each test executable
# once whole, shuffled and repeated (tests must not depend on their order or on
# running alone). Ends with one summary line per runner and fails if any
# runner failed.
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

  if [ "$cfg" = sim ]; then
    while read -r exe; do
      log=$(mktemp)
      QUARN_SIM_GPUS=2 "$exe" --gtest_shuffle --gtest_repeat=2 >"$log" 2>&1
      rc=$?
      [ "$rc" -ne 0 ] && cat "$log"
      record "shuffled[$cfg,$(basename "$exe")]" "$rc" \
        "$(grep -E '^\[  (PASSED|FAILED)  \]' "$log" | tail -n 1) (x2)"
      rm -f "$log"
    done < <(find "$dir/tests" -type f -name 'test_*' -perm -u+x | sort)
  fi

  if [ "$cfg" = sim ]; then
    # The solver and multigrid tests again at other thread counts: the host
    # backend sizes its chunks, and so the rounding of its reductions, by
    # OMP_NUM_THREADS, and no verdict may depend on the machine's core count.
    # The host backend starts no threads, so the runs go side by side.
    runs=$(mktemp -d)
    for threads in 1 3 5 6 12; do
      for exe in "$dir/tests/solver/test_solver" "$dir/tests/precond/test_precond"; do
        echo "$threads $exe"
      done
    done | xargs -P "$jobs" -n 2 sh -c \
      'log="$1/$2-$(basename "$3")"; OMP_NUM_THREADS=$2 QUARN_SIM_GPUS=2 "$3" >"$log.log" 2>&1; echo $? >"$log.rc"' \
      run "$runs"
    for rc_file in "$runs"/*.rc; do
      run=$(basename "$rc_file" .rc)
      rc=$(cat "$rc_file")
      [ "$rc" -ne 0 ] && cat "$runs/$run.log"
      record "threads[$cfg,${run#*-},${run%%-*}]" "$rc" "$(grep -E '^\[  (PASSED|FAILED)  \]' "$runs/$run.log" | tail -n 1)"
    done
    rm -rf "$runs"
  fi

  # The Python tests see the same simulated GPUs as the C++ tests.
  [ -f "$dir/python/interpreters.txt" ] || continue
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
