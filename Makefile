# The two commands: `make run` and `make test`. Everything else is a helper.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build deps test-deps bench clean

deps:
	@tools/deps.sh

test-deps:
	@tools/deps.sh --test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tavrilo $(ARGS)

test: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@tools/deps.sh --bench
	$(MAKE) build
	BUILD=$(BUILD) bench/run.sh

clean:
	rm -rf $(BUILD)
