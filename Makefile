# Entry points for people and CI. `make demo` is the main job (the example firmware
# flashed into the simulated handset and verified); `make test` runs every test, in the
# normal build and in the sanitizer build. Both install what the build needs first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build build-asan demo test test-normal test-asan bench format format-check clean

all: build

setup:
	@scripts/setup-deps.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBORVANE_SANITIZE=ON -DBORVANE_BUILD_KESTRIN=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-normal test-asan

bench: build
	bench/run-all.sh $(BUILD)

# The sources in the layout of .clang-format: `make format` rewrites them, `make
# format-check` (run by CI) fails on any file that differs.
SOURCES = git ls-files '*.cpp' '*.h' '*.c'

format: setup
	$(SOURCES) | xargs clang-format -i

format-check: setup
	$(SOURCES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
