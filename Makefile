# The two commands of the README, and the builds they rely on.
#   make demo   install what is missing, build, run the demo script
#   make test   install what is missing, build every configuration, run every test
SHELL := /bin/bash
BUILD_ROOT ?= build
JOBS ?= $(shell nproc)
HAVE_NVCC := $(shell command -v nvcc >/dev/null 2>&1 || test -x /usr/local/cuda/bin/nvcc && echo yes)
# The configurations `make test` builds: sim runs every test and every GPU path
# on simulated GPUs, builds the benchmarks and the modules for every interpreter;
# cuda (when nvcc is here) proves nvcc compiles and links the library, the GPU
# test units and the module (newest interpreter), and runs the host test areas
# on the nvcc-built library (tests/CMakeLists.txt); sanitize is sim under
# AddressSanitizer and UndefinedBehaviorSanitizer, kept lean (the library and
# the tests only: no Python modules, no benchmarks), and built with clang so that
# every run also proves a second compiler; it builds the fuzz targets of
# tests/fuzz, whose corpora run as ordinary tests.
TEST_CONFIGS := sim $(if $(HAVE_NVCC),cuda) sanitize
CONFIGS := sim cuda sanitize fuzzing
# The sim tree is built to run tests, so its library carries no debug information
# (a quarter of its compile time; the code is the same). Debuggers use the
# sanitize tree (Debug) or a tree of their own.
CMAKE_FLAGS_sim := -DQUARN_GPU=sim "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
CMAKE_FLAGS_cuda := -DQUARN_GPU=cuda -DQUARN_BUILD_BENCH=OFF -DQUARN_PYTHON_NEWEST_ONLY=ON
CMAKE_FLAGS_sanitize := -DQUARN_GPU=sim -DQUARN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DQUARN_BUILD_PYTHON=OFF -DQUARN_BUILD_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++
# `make fuzz` only: sanitize with coverage in every object, fuzz targets only,
# optimised (-O1 runs twice the inputs per second of -O0) and still a Debug
# build, so the assertions of the library and its dependencies stay in.
CMAKE_FLAGS_fuzzing := $(CMAKE_FLAGS_sanitize) -DQUARN_FUZZ_COVERAGE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g"
DEMO_CONFIG := $(if $(HAVE_NVCC),cuda,sim)
export PATH := $(PATH):/usr/local/cuda/bin

.PHONY: demo test bench fuzz bootstrap $(addprefix build-,$(CONFIGS)) $(addprefix configure-,$(CONFIGS)) clean

bootstrap:
	@bash scripts/bootstrap.sh

# Configures on first use; later runs only rebuild what changed.
$(addprefix configure-,$(CONFIGS)): configure-%: bootstrap
	@if [ ! -f $(BUILD_ROOT)/$*/build.ninja ]; then \
	  cmake -S . -B $(BUILD_ROOT)/$* -G Ninja $(CMAKE_FLAGS_$*) >/dev/null; fi

$(addprefix build-,$(CONFIGS)): build-%: configure-%
	@cmake --build $(BUILD_ROOT)/$* -j $(JOBS)

# The demo needs the library and the Python modules only.
demo: configure-$(DEMO_CONFIG)
	@cmake --build $(BUILD_ROOT)/$(DEMO_CONFIG) -j $(JOBS) --target pyquarn
	@py=$$(tail -n 1 $(BUILD_ROOT)/$(DEMO_CONFIG)/python/interpreters.txt); \
	  PYTHONPATH=$(BUILD_ROOT)/$(DEMO_CONFIG)/python $$py examples/demo.py

test: $(addprefix build-,$(TEST_CONFIGS))
	@bash scripts/run_tests.sh $(BUILD_ROOT) $(TEST_CONFIGS)

# Benchmarks of the sim build (host kernels, and the simulator's own costs);
# BENCH_ARGS go to every executable, e.g. BENCH_ARGS=--benchmark_format=json.
# scripts/bench_peers.sh installs the peers the benchmarks compare against
# (SciPy for the read benchmark; hypre and pyamg for the multigrid one) before
# the sim tree is configured or built, re-configures that tree when it installed
# something, and names the peers' interpreter, handed over in QUARN_BENCH_PYTHON.
bench:
	@set -o pipefail; py=$$(bash scripts/bench_peers.sh $(BUILD_ROOT)/sim | tail -n 1) && \
	  $(MAKE) --no-print-directory build-sim && \
	  while read -r b; do [ -n "$$b" ] && QUARN_SIM_GPUS=1 QUARN_BENCH_PYTHON="$$py" "$$b" $(BENCH_ARGS); \
	  done < $(BUILD_ROOT)/sim/bench/benchmarks.txt

# A fuzzing campaign over every target of tests/fuzz (the sanitize flags with
# coverage in every object, clang, in its own tree $(BUILD_ROOT)/fuzzing):
# FUZZ_SECONDS per target, starting from the committed corpus; new inputs go to
# $(BUILD_ROOT)/fuzz/<target>/corpus, crashes to $(BUILD_ROOT)/fuzz/<target>/.
# Never part of `make test`, which runs each committed corpus once.
FUZZ_SECONDS ?= 300
fuzz: configure-fuzzing
	@cmake -S . -B $(BUILD_ROOT)/fuzzing $(CMAKE_FLAGS_fuzzing) >/dev/null
	@cmake --build $(BUILD_ROOT)/fuzzing -j $(JOBS) --target fuzz_targets
	@set -e; for dir in tests/fuzz/corpus/*/; do \
	  t=$$(basename $$dir); out=$(BUILD_ROOT)/fuzz/$$t; mkdir -p $$out/corpus; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(BUILD_ROOT)/fuzzing/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	    -artifact_prefix=$$out/ -print_final_stats=1 $$out/corpus $$dir 2>$$out/log.txt \
	    || { tail -n 40 $$out/log.txt; exit 1; }; \
	  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' $$out/log.txt; \
	done

clean:
	rm -rf $(BUILD_ROOT)
