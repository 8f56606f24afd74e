# Top-level commands. `make run` runs the main job, `make test` the tests.
# Each first installs what the machine lacks (tools/install-deps), so the two
# work on a fresh machine that has only make, cmake, g++ and git.
#
#   JOBS=N          parallel build and test jobs (default: the number of cores)
#   BUILD=dir       the build tree (default build/)
#   CMAKE_FLAGS=..  extra flags for CMake's configure step
#   NO_DEPS=1       skip tools/install-deps
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# The sub-makes of CMake's generator announce every folder they enter; the
# build output shows the build only.
QUIET_MAKE := -- --no-print-directory

.PHONY: all deps build run test sanitize bench install clean check-style

all: build

deps:
ifndef NO_DEPS
	@tools/install-deps
endif

# Configured once; a configure step that failed part-way leaves no Makefile,
# so it runs again next time.
$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	@cmake --build $(BUILD) -j $(JOBS) $(QUIET_MAKE)

run: build
	$(BUILD)/bin/kelrma demo

# After the run, the tests that were skipped and why (tools/skipped-tests).
test: build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	tools/skipped-tests $(BUILD); exit $$status

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) $(QUIET_MAKE)
	@status=0; ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	tools/skipped-tests $(SANITIZE_BUILD); exit $$status

# clang-format and clang-tidy (tools/check-style; tools/install-deps --ci
# installs them).
check-style: build
	BUILD=$(BUILD) JOBS=$(JOBS) tools/check-style

bench: build
	$(BUILD)/bin/kelrma-bench $(BENCH_ARGS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
