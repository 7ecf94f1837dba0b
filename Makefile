# Two entry points: `make run` and `make test`. Both install missing Debian
# packages first (scripts/setup-deps is idempotent).
# `make test-asan` runs the suite built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own folder; `make fuzz` builds the
# libFuzzer targets there and `make fuzz-run` runs each on its seeds for
# FUZZ_SECONDS; `make fuzz-times` times each target's slowest seed against
# its limit.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
# The checks whose work runs on threads of its own, run again under
# ThreadSanitizer by `make test-tsan`: the launcher's jobs and its toolchain
# update check (the window's side, and the host's beside a toolchain job and
# a Generate), the texture workers, the audio device's callback and its ring,
# the memory cards' writer thread, and the compile run's watcher.
TSAN_TESTS ?= launcher_launcher_jobs_test launcher_launcher_model_test host_toolchain_install_test \
  host_codegen_setup_jobs_test \
  content_hd_texture_decode_test content_duck_texture_worker_test \
  content_duck_texture_dump_test frontend_audio_device_test frontend_audio_ring_test dyncode_overlay_autocompile_test \
  devices_memcard_protocol_test devices_memcard_image_test state_savestate_writer_test
FUZZ_SECONDS ?= 5
# A single fuzz input running longer than its target's line here fails the
# run like a crash: each limit is the target's worst seed under the
# sanitizers with a margin for a slow two-core machine, so a shape the
# readers' limits do not count, or a reader grown a few times slower, fails.
FUZZ_UNIT_LIMITS ?= tests/fuzz/unit_limits
# The core `make fuzz-times` times the seeds on (the last one when empty).
FUZZ_CORE ?=
JOBS ?= $(shell nproc)
ARGS ?=
# The first report ends the program with a failing status. An allocation too
# large to serve returns null, as it does outside the sanitizer, so the code's
# own refusal of it is what the tests see.
SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=0:strict_string_checks=1:allocator_may_return_null=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: all setup configure build run test build-bench bench clean configure-asan build-asan test-asan fuzz fuzz-run \
	configure-tsan build-tsan test-tsan fuzz-times

all: build

setup:
	@bash scripts/setup-deps

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@sh scripts/run ./$(BUILD_DIR)/skarvel $(ARGS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

build-bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks

bench: build-bench
	@set -e; for b in $(BUILD_DIR)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# The checked build leaves out the benchmarks and tools: CI time goes to the
# suite and the fuzz targets. Line tables are all the sanitizer reports need
# for file and line; full debug information costs about a fifth more compile
# time and larger objects for every link.
configure-asan: setup
	@if [ ! -f $(ASAN_BUILD_DIR)/build.ninja ]; then \
	  CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	    -DSKARVEL_SANITIZE=ON -DSKARVEL_FUZZ=ON -DSKARVEL_BUILD_BENCH=OFF -DSKARVEL_BUILD_TOOLS=OFF; \
	fi

build-asan: configure-asan
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

test-asan: build-asan
	@$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j $(JOBS)

configure-tsan: setup
	@if [ ! -f $(TSAN_BUILD_DIR)/build.ninja ]; then \
	  CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	    -DSKARVEL_TSAN=ON -DSKARVEL_BUILD_BENCH=OFF -DSKARVEL_BUILD_TOOLS=OFF; \
	fi

build-tsan: configure-tsan
	@cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	@set -e; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1 ./$(TSAN_BUILD_DIR)/tests/$$t; done

fuzz: configure-asan
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS) --target fuzz_targets

# run_all_check first: the limits mean nothing if run_all let a slow unit by.
fuzz-run: fuzz
	@$(SANITIZER_ENV) bash tests/fuzz/run_all_check $(ASAN_BUILD_DIR)/tests/fuzz/standin/run_all_standin
	@$(SANITIZER_ENV) bash tests/fuzz/run_all $(ASAN_BUILD_DIR)/tests/fuzz $(FUZZ_SECONDS) $(FUZZ_UNIT_LIMITS)

# Each target's slowest seed timed on one quiet core and on half of it,
# against its limit: how the limits are set.
fuzz-times: fuzz
	@$(SANITIZER_ENV) bash tests/fuzz/time_seeds $(ASAN_BUILD_DIR)/tests/fuzz "$(FUZZ_CORE)" $(FUZZ_UNIT_LIMITS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR)
