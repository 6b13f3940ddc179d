# The two commands: `make run` and `make test`. Everything else is a helper.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test test-asan build deps test-deps fuzz-deps fuzz bench clean

deps:
	@tools/deps.sh

test-deps:
	@tools/deps.sh --test

fuzz-deps:
	@tools/deps.sh --fuzz

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tavrilo $(ARGS)

# The parsers' fuzz targets (libFuzzer with ASan and UBSan) in a small clang
# build of their own; the test suite runs each one briefly.
$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++

fuzz: fuzz-deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every part runs even when one before it failed; one summary at the end.
test: test-deps $(BUILD)/CMakeCache.txt $(FUZZ_BUILD)/CMakeCache.txt
	@BUILD=$(BUILD) FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) tools/test.sh

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, with
# leak checking, in a build of its own.
$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVL_SANITIZE=ON

test-asan: test-deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

bench:
	@tools/deps.sh --bench
	$(MAKE) build
	BUILD=$(BUILD) bench/run.sh

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD)
